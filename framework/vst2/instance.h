// The VST 2.x side of one plug-in instance: the record the host holds,
// extended with what the adapter keeps for it, and the functions whose
// addresses stand in the record. Plain C names for the entries; each
// recovers the instance from the record, checks, and calls mpc::PluginAccess.
// Nothing is ever thrown out of them.
#pragma once

#include <cstddef>

#include "framework/processing.h"
#include "framework/vst2/abi.h"

extern "C" {
// [main-thread] The dispatcher; each opcode's role is tagged where it is
// answered (dispatcher.cpp): effProcessEvents is [audio-thread].
intptr_t mpcDispatcher(mpc::EffectRecord* effect, int32_t opcode, int32_t index, intptr_t value,
                       void* ptr, float opt);
// [any-thread]
void mpcSetParameter(mpc::EffectRecord* effect, int32_t index, float value);
// [any-thread]
float mpcGetParameter(mpc::EffectRecord* effect, int32_t index);
// [audio-thread & active] One block of 32-bit float samples.
void mpcProcessReplacing(mpc::EffectRecord* effect, float** inputs, float** outputs,
                         int32_t sampleFrames);
}

namespace mpc {

class Plugin;

// How the host reads an integer range in the parameter properties: as the
// span of normalised values (every host but one), or as the span of the
// values it then passes to setParameter (libardour's hosts). Asked once.
enum class IntegerRangeReading : uint8_t { NotAsked = 0, Normalised, Plain };

// The record and what the adapter keeps beside it for one instance, allocated
// together, zero-filled, from the C heap. The record comes first, so the
// host's record address is the block's address and one free releases both;
// the host sees the record's bytes and nothing past them.
struct Vst2Instance {
    EffectRecord record;                // record.object: the Plugin
    HostCallback hostCallback;          // null: a host that gave none, nobody is called
    IntegerRangeReading integerRanges;  // [main-thread]
    // Outgoing MIDI in the host's formats: the events, and an event list with
    // room for one pointer per event beyond the two its header type declares.
    VstMidiEvent midiOutEvents[kMidiQueueCapacity];
    alignas(VstEvents) unsigned char midiOutList[offsetof(VstEvents, events) +
                                                 kMidiQueueCapacity * sizeof(VstEvent*)];
};

// [any-thread] The instance whose record the host holds. Only for records
// whose object is set: a record without one is no instance of ours.
inline Vst2Instance& instanceOf(EffectRecord* record) {
    return *reinterpret_cast<Vst2Instance*>(record);
}

// [any-thread] The plug-in behind a record; null for a null record or one
// without an object.
inline Plugin* pluginOf(EffectRecord* record) {
    return record != nullptr ? static_cast<Plugin*>(record->object) : nullptr;
}

// [any-thread] Calls the host if it gave a callback; else 0.
inline intptr_t callHost(Vst2Instance& instance, int32_t opcode, int32_t index, intptr_t value,
                         void* ptr, float opt) {
    if (instance.hostCallback == nullptr) return 0;
    return instance.hostCallback(&instance.record, opcode, index, value, ptr, opt);
}

// [audio-thread] The host's time record, or null, as the framework's
// HostTimeInfo: the fields whose validity bits are set, defaults elsewhere.
HostTimeInfo hostTimeFromVst(const VstTimeInfo* time);

// [audio-thread] Appends the MIDI events of a host list; always answers 1.
intptr_t queueHostEvents(Plugin& plugin, const VstEvents* events);

}  // namespace mpc
