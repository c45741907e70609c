// The VST 2.x side of the plug-in: the functions whose addresses stand in the
// EffectRecord, and the conversions between the host's records and the
// framework's own types. Plain C names for the entries; each recovers the
// plug-in from the record, checks, and calls mpc::PluginAccess. Nothing is
// ever thrown out of them.
#pragma once

#include <cstddef>

#include "processing.h"
#include "vst2.h"

extern "C" {
// [control thread; effProcessEvents on the audio thread] The dispatcher.
intptr_t mpcDispatcher(mpc::EffectRecord* effect, int32_t opcode, int32_t index, intptr_t value,
                       void* ptr, float opt);
// [any thread, also during a block]
void mpcSetParameter(mpc::EffectRecord* effect, int32_t index, float value);
// [any thread]
float mpcGetParameter(mpc::EffectRecord* effect, int32_t index);
// [audio thread] One block of 32-bit float samples.
void mpcProcessReplacing(mpc::EffectRecord* effect, float** inputs, float** outputs,
                         int32_t sampleFrames);
}

namespace mpc {

class Plugin;

// The record and what the VST 2.x side keeps beside it for one instance,
// allocated together, zero-filled, from the C heap. The record comes first,
// so the host's record address is the block's address and one free releases
// both.
struct Vst2Instance {
    EffectRecord record;
    // Outgoing MIDI in the host's formats: the events, and an event list with
    // room for one pointer per event beyond the two its header type declares.
    VstMidiEvent midiOutEvents[kMidiQueueCapacity];
    alignas(VstEvents) unsigned char midiOutList[offsetof(VstEvents, events) +
                                                 kMidiQueueCapacity * sizeof(VstEvent*)];
};

// [any thread] The instance whose record the host holds.
inline Vst2Instance& instanceOf(EffectRecord* record) {
    return *reinterpret_cast<Vst2Instance*>(record);
}

// [audio thread] The host's time record, or null, as the framework's
// HostTimeInfo: the fields whose validity bits are set, defaults elsewhere.
HostTimeInfo hostTimeFromVst(const VstTimeInfo* time);

// [audio thread] Appends the MIDI events of a host list; always answers 1.
intptr_t queueHostEvents(Plugin& plugin, const VstEvents* events);

}  // namespace mpc
