// The VST3 host format: one audio effect class whose object is component,
// processor, controller and unit information at once (hosts ask the
// component for its controller before they look for a separate class),
// driving the same mpc::Plugin as the other formats through PluginAccess.
//
// Life: GetPluginFactory -> createInstance -> initialize -> setBusArrangements,
// setupProcessing -> setActive(true) (prepare and reset, as a VST 2.x resume)
// -> setProcessing, process... -> setActive(false) -> terminate -> release.
//
// What the host sees:
// - parameters 0..n-1: the effect's, IDs equal to their VST 2.x indices and
//   the same normalised values; then Bypass (kBypassId) and Program
//   (kProgramId), at IDs far above any index an effect will reach;
// - one unit, the root, with one program list: the factory programs;
// - state: the component's state is the VST 2.x build's state chunk followed
//   by 8 bytes that carry Bypass, which the other formats' chunk readers pass
//   over; the controller has no state of its own.
// - Bypass crossfades for kBypassFadeSeconds between the effect's output and
//   the input, linearly, channel by channel; fully bypassed, the output is
//   the input exactly (silence on an output without an input).
// - buses: one audio bus each way with the effect's channel count (none for
//   none); an event input bus when it takes MIDI, with controllers, channel
//   pressure and pitch bend mapped (IMidiMapping) to hidden parameters from
//   0x20000 on; an event output bus when it sends MIDI.
// - the host contract (host_contract.h): the lifecycle is the core's; a
//   call out of turn is answered safely and reported once on standard error.
#pragma once

#include <memory>

#include "framework/plugin.h"
#include "framework/plugin_factory.h"
#include "framework/vst3/abi.h"

namespace mpc {

constexpr vst3::ParamId kBypassId = 0x10000;
constexpr vst3::ParamId kProgramId = 0x10001;
constexpr vst3::ProgramListId kFactoryProgramList = 1;
constexpr double kBypassFadeSeconds = 0.010;

// [main-thread] The library's factory: one class, described by `info` and
// made by `factory`; null when the effect declares no VST3 class ID. Lives as
// long as the library; the first call decides.
vst3::IPluginFactory* vst3Factory(const PluginInfo& info, PluginFactory factory);

// [main-thread] A factory of its own for `info` and `factory`, for a host of
// several effects in one process (tests); null when the effect declares no
// VST3 class ID. Lives as long as the pointer.
std::shared_ptr<vst3::IPluginFactory> makeVst3Factory(const PluginInfo& info,
                                                      PluginFactory factory);

// [any-thread] The VST3 subcategories that say what kind of effect it is:
// an instrument's when it is one, else its category's.
const char* vst3SubCategories(const PluginInfo& info);

// [any-thread] The class ID from its 32 hexadecimal digits; false for
// anything else.
bool parseClassId(const char* hex, vst3::Uid& id);

}  // namespace mpc
