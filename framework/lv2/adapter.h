// The LV2 host format: an adapter driving an mpc::Plugin through
// PluginAccess, like every format's. Port layout and URIs come from
// identity.h, the bundle's Turtle from turtle.h.
//
// Life: instantiate (sample rate, maximum block length from the host's
// options) -> connect_port -> activate -> run... -> deactivate -> cleanup,
// checked against the core's host contract: a call out of turn is answered
// safely (run before activate is silent, a second activate changes nothing)
// and reported once per kind, in the host's log:log when it offers one,
// otherwise on standard error. LV2 has no main-thread callback, so what run()
// finds is written from the next main-thread call (activate, deactivate,
// save, restore, cleanup).
// Control ports whose value changed since the last run() (after a state
// restore, all of them) are committed at the start of the next one;
// time:Position objects on the atom input become transport events that split
// the block where they fall, and MIDI events on it (for an effect that
// receives MIDI) reach the effect at their frames; MIDI the effect sends goes
// to an atom output at its frames. The state extension saves and restores
// the framework's state chunk. urid:map is optional: without it there is no
// transport, no MIDI and no state.
#pragma once

#include <lv2/core/lv2.h>

#include <string>

#include "framework/plugin_factory.h"

namespace mpc {

// One LV2 plug-in: its descriptor and what the descriptor's functions need,
// found again from the descriptor the host passes to instantiate. The
// descriptor points into it: it is never copied.
struct Lv2Entry : LV2_Descriptor {
    Lv2Entry() : LV2_Descriptor{} {}
    Lv2Entry(const Lv2Entry&) = delete;
    Lv2Entry& operator=(const Lv2Entry&) = delete;

    std::string uri;
    std::string stateKey;
    PluginFactory factory = nullptr;
};

// [main-thread] Describes the plug-in the factory makes, as `info` declares
// it; false when info declares no LV2 URI. Tests describe several.
bool lv2Describe(Lv2Entry& entry, const PluginInfo& info, PluginFactory factory);

// [main-thread] The library's one descriptor, of the plug-in the factory
// makes; null when info declares no LV2 URI.
const LV2_Descriptor* lv2Descriptor(const PluginInfo& info, PluginFactory factory);

}  // namespace mpc
