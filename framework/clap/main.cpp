// The CLAP library's one export. Compiled into the CLAP module only.
#include "framework/clap/adapter.h"
#include "framework/runtime_pool.h"

extern "C" __attribute__((visibility("default"))) const mpc::ClapPluginEntry clap_entry{
    mpc::kClapVersion,
    [](const char*) { return mpc::clapInit(mpc::pluginInfo(), &mpc::createPlugin); },
    [] { mpc::clapDeinit(); },
    [](const char* factoryId) { return mpc::clapFactory(factoryId); },
};
