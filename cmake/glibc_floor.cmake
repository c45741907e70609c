# Plug-in modules that load on glibc 2.17 and later (Debian 8, Ubuntu 14.04,
# RHEL 7 and newer; aarch64 begins there), built with Debian 12's compilers.
# tests/glibc_floor reads every module's version needs; tests/deb11 loads them
# on Debian 11's C library.
include_guard(GLOBAL)

# mpc_link_for_old_glibc(<target>)
# For a module that links the C++ runtime and unwinder in statically:
#  - --gc-sections drops what nothing exported reaches, among it
#    std::random_device (arc4random, getentropy: glibc 2.36, 2.25), which
#    std::logic_error's copy-on-write strings drag in;
#  - --wrap sends what remains and is newer than 2.17 to
#    framework/glibc_floor.c, which binds the oldest version of each;
#  - libpthread.so.0 is named because glibc before 2.34 keeps the old
#    pthread_once and __pthread_key_create there.
function(mpc_link_for_old_glibc target)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/framework/glibc_floor.c)
  set(wrapped logf powf log pow pthread_once __pthread_key_create _dl_find_object
    dlopen dlsym dlclose dlerror)
  list(TRANSFORM wrapped PREPEND "LINKER:--wrap=")
  target_link_options(${target} PRIVATE LINKER:--gc-sections ${wrapped}
    "LINKER:--push-state,--no-as-needed,-l:libpthread.so.0,--pop-state")
endfunction()

# mpc_link_libdl_for_old_glibc(<target>)
# For such a module that loads libraries itself: the old dlopen family lives
# in libdl.so.2 before glibc 2.34, so the module names it.
function(mpc_link_libdl_for_old_glibc target)
  target_link_options(${target} PRIVATE
    "LINKER:--push-state,--no-as-needed,-l:libdl.so.2,--pop-state")
endfunction()
