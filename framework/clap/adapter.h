// The CLAP host format: an adapter driving an mpc::Plugin through
// PluginAccess, like every format's.
//
// Life of an instance, as the host drives it: create (factory) -> init ->
// activate (sample rate and block sizes: prepare and reset) ->
// start_processing -> process... -> stop_processing -> deactivate -> destroy.
// Parameter value events and transport events take effect at their sample
// offset: the block frame splits the block there. Transport records become
// the block's HostTimeInfo. Notes (CLAP or MIDI dialect) reach an effect that
// reads MIDI as MIDI at their offset, and what it sends goes out as MIDI
// events. Ports, note ports, features and latency follow PluginInfo. The state
// extension keeps the same chunk as the other formats; presets are the
// effect's factory programs, listed by a preset-discovery factory and
// loaded through preset-load. Each call is checked against its role through
// the core's HostContract, with the host's thread-check; misuse is written to
// the host's log.
#pragma once

#include "framework/clap/abi.h"
#include "framework/plugin_factory.h"

namespace mpc {

// The three slots of the library's clap_entry, for the one effect the
// library offers.
// [main-thread] Builds the descriptor from the declared identity on the
// first call; false when `info` declares no CLAP ID. Calls pair up with
// clapDeinit; several may come before it, never two at once.
bool clapInit(const PluginInfo& info, PluginFactory factory);
// [main-thread]
void clapDeinit();
// [any-thread] The plug-in factory or the preset-discovery factory; null for
// any other identifier or before clapInit.
const void* clapFactory(const char* factoryId);

}  // namespace mpc
