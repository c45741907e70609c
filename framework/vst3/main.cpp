// The VST3 module's three exports. Compiled into the module only.
#include "framework/runtime_pool.h"
#include "framework/vst3/adapter.h"

// [main-thread] Called once after the host loads the library and before it
// unloads it; the factory needs no set-up of its own.
extern "C" __attribute__((visibility("default"))) bool ModuleEntry(void*) { return true; }
// [main-thread]
extern "C" __attribute__((visibility("default"))) bool ModuleExit() { return true; }

// [main-thread]
extern "C" __attribute__((visibility("default"))) mpc::vst3::IPluginFactory* GetPluginFactory() {
    return mpc::vst3Factory(mpc::pluginInfo(), &mpc::createPlugin);
}
