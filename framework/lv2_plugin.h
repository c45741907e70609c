// The LV2 host format: the second adapter beside the VST 2.x entry, driving
// the same mpc::Plugin through PluginAccess. Port layout and URIs come from
// lv2_identity.h, the bundle's Turtle from lv2_turtle.h.
//
// Life: instantiate (sample rate, maximum block length from the host's
// options) -> connect_port -> activate (prepare and reset, as a VST 2.x resume) ->
// run... -> deactivate ->
// cleanup. Control ports whose value changed since the last run() (after a
// state restore, all of them) are committed at the start of the next one, as
// a VST 2.x parameter change; time:Position objects on the atom port become
// the block's HostTimeInfo; the state extension saves and restores the VST
// 2.x build's state chunk. urid:map is optional: without it there is no
// transport and no state.
#pragma once

#include <lv2/core/lv2.h>

#include "entry.h"

namespace mpc {

// [discovery] The descriptor of the plug-in the factory makes, built on the
// first call from one instance's identity (one factory per library); null
// when that instance cannot be made.
const LV2_Descriptor* lv2Descriptor(PluginFactory factory);

}  // namespace mpc
