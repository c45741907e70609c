// The library's one export. Compiled into the plug-in module only, so the
// framework library itself does not need an effect to link.
#include "entry.h"
#include "runtime_pool.h"

// [whatever thread the host creates instances on]
extern "C" __attribute__((visibility("default"))) mpc::EffectRecord* VSTPluginMain(
    mpc::HostCallback hostCallback) {
    return mpc::openEffect(hostCallback, &mpc::createPlugin);
}
