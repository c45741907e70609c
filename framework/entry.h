// Creation and destruction of the object-and-record pair the host holds.
#pragma once

#include "vst2_link.h"

namespace mpc {

class Plugin;

// [thread that calls the entry point] Defined by the effect: constructs the
// one effect this library offers.
Plugin* createPlugin();

using PluginFactory = Plugin* (*)();

// [thread that calls the entry point] VSTPluginMain's steps with any factory:
// version probe (0 refuses), create, fill the record. Null on refusal or when
// memory runs out.
EffectRecord* openEffect(HostCallback hostCallback, PluginFactory factory);

}  // namespace mpc
