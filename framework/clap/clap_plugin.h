// The CLAP host format: an adapter beside the VST 2.x and LV2 ones, driving
// the same mpc::Plugin through PluginAccess.
//
// Life of an instance, as the host drives it: create (factory) -> init ->
// activate (sample rate and block sizes: prepare and reset) ->
// start_processing -> process... -> stop_processing -> deactivate -> destroy.
// Parameter value events take effect at their sample offset: the block is
// split there. Transport records become the block's HostTimeInfo. The state
// extension keeps the same chunk as the other formats; presets are the
// effect's factory programs, listed by a preset-discovery factory and
// loaded through preset-load.
#pragma once

#include "framework/clap/clap_abi.h"
#include "framework/entry.h"

namespace mpc {

// The three slots of the library's clap_entry, for the factory of the one
// effect the library offers.
// Builds the descriptor and the program list from one instance on the first
// call; false when that instance cannot be made. Calls pair up with clapDeinit.
bool clapInit(PluginFactory factory);
void clapDeinit();
// [any thread] The plug-in factory or the preset-discovery factory; null for
// any other identifier or before clapInit.
const void* clapFactory(const char* factoryId);

}  // namespace mpc
