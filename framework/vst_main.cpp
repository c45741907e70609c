// The library's one export. Compiled into the plug-in module only, so the
// framework library itself does not need an effect to link.
#include "entry.h"

// [whatever thread the host creates instances on]
extern "C" __attribute__((visibility("default"))) mpc::EffectRecord* VSTPluginMain(
    mpc::HostCallback hostCallback) {
    return mpc::openEffect(hostCallback, &mpc::createPlugin);
}

#ifdef MPC_STATIC_RUNTIME
// The C++ runtime linked into this library reserves an emergency pool for
// exceptions when it is loaded and never returns it; a host that loads and
// unloads the plug-in again and again (scanners do) would lose it each time.
namespace __gnu_cxx {
void __freeres();
}
__attribute__((destructor)) static void releaseRuntimePool() { __gnu_cxx::__freeres(); }
#endif
