pub mod plugin_invalidation;
pub mod plugin_state_converter;
