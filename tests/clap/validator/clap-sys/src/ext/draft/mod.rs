pub mod extensible_audio_ports;
pub mod resource_directory;
pub mod transport_control;
pub mod triggers;
pub mod tuning;
pub mod undo;
