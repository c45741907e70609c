// Included by each plug-in module's entry file, once per module.
#pragma once

#ifdef MPC_STATIC_RUNTIME
// The C++ runtime linked into the module reserves an emergency pool for
// exceptions when it is loaded and never returns it; a host that loads and
// unloads the plug-in again and again (scanners do) would lose it each time.
namespace __gnu_cxx {
void __freeres();
}
__attribute__((destructor)) static void releaseRuntimePool() { __gnu_cxx::__freeres(); }
#endif
