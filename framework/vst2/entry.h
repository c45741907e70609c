// Creation of the record-and-instance pair the host holds.
#pragma once

#include "framework/plugin_factory.h"
#include "framework/vst2/abi.h"

namespace mpc {

// [main-thread] VSTPluginMain's steps with any factory: version probe (0
// refuses), create, fill the record. Null on refusal, when the factory makes
// nothing, or when memory runs out.
EffectRecord* openEffect(HostCallback hostCallback, PluginFactory factory);

}  // namespace mpc
