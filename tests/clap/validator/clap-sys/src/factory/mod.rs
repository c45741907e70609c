pub mod draft;

pub mod plugin_factory;
pub mod preset_discovery;
