use crate::cstr;

use std::ffi::{c_char, CStr};

pub const CLAP_PLUGIN_INVALIDATION_FACTORY_ID: &CStr = cstr!("clap.plugin-invalidation-factory/1");

#[repr(C)]
#[derive(Debug, Copy, Clone)]
pub struct clap_plugin_invalidation_source {
    pub directory: *const c_char,
    pub filename_glob: *const c_char,
    pub recursive_scan: bool,
}

unsafe impl Send for clap_plugin_invalidation_source {}
unsafe impl Sync for clap_plugin_invalidation_source {}

#[repr(C)]
#[derive(Debug, Copy, Clone)]
pub struct clap_plugin_invalidation_factory {
    pub count:
        Option<unsafe extern "C" fn(factory: *const clap_plugin_invalidation_factory) -> u32>,
    pub get: Option<
        unsafe extern "C" fn(
            factory: *const clap_plugin_invalidation_factory,
            index: u32,
        ) -> *const clap_plugin_invalidation_source,
    >,
    pub refresh:
        Option<unsafe extern "C" fn(factory: *const clap_plugin_invalidation_factory) -> bool>,
}
