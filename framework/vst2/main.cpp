// The VST 2.x library's one export. Compiled into the plug-in module only, so
// the format's library itself does not need an effect to link.
#include "framework/plugin_factory.h"
#include "framework/runtime_pool.h"
#include "framework/vst2/entry.h"

// [main-thread] Whatever thread the host creates instances on.
extern "C" __attribute__((visibility("default"))) mpc::EffectRecord* VSTPluginMain(
    mpc::HostCallback hostCallback) {
    return mpc::openEffect(hostCallback, &mpc::createPlugin);
}
