// The LV2 host format: an adapter driving an mpc::Plugin through
// PluginAccess, like every format's. Port layout and URIs come from
// identity.h, the bundle's Turtle from turtle.h.
//
// Life: instantiate (sample rate, maximum block length from the host's
// options) -> connect_port -> activate -> run... -> deactivate -> cleanup.
// Control ports whose value changed since the last run() (after a state
// restore, all of them) are committed at the start of the next one;
// time:Position objects on the atom port become transport events that split
// the block where they fall; the state extension saves and restores the
// framework's state chunk. urid:map is optional: without it there is no
// transport and no state.
#pragma once

#include <lv2/core/lv2.h>

#include "framework/plugin_factory.h"

namespace mpc {

// [main-thread] The descriptor of the plug-in the factory makes, as `info`
// declares it (one per library); null when info declares no LV2 URI.
const LV2_Descriptor* lv2Descriptor(const PluginInfo& info, PluginFactory factory);

}  // namespace mpc
