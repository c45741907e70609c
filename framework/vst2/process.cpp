// The VST 2.x processing function: the host's time record and event lists in
// and out, around the framework's block frame.
#include <cstring>

#include "framework/guard.h"
#include "framework/plugin.h"
#include "framework/plugin_access.h"
#include "framework/vst2/instance.h"

namespace mpc {

static_assert(offsetof(Vst2Instance, record) == 0, "the record is the instance's address");

namespace {

// Copied from a constant rather than built field by field: on x86-64 the
// compiler turns the latter into a string store that alone costs more than
// the rest of a small block's frame.
constexpr HostTimeInfo kNoTimeInfo{};

void deliverMidiOut(Vst2Instance& instance, const MidiEventQueue& out) {
    auto* list = reinterpret_cast<VstEvents*>(instance.midiOutList);
    list->numEvents = out.count;
    list->reserved = 0;
    auto** pointers =
        reinterpret_cast<VstEvent**>(instance.midiOutList + offsetof(VstEvents, events));
    for (int32_t i = 0; i < out.count; ++i) {
        VstMidiEvent& e = instance.midiOutEvents[i];
        std::memset(&e, 0, sizeof e);
        e.type = kVstMidiType;
        e.byteSize = static_cast<int32_t>(sizeof(VstMidiEvent));
        e.deltaFrames = out.events[i].deltaFrames;
        for (int b = 0; b < 3; ++b) e.midiData[b] = static_cast<char>(out.events[i].data[b]);
        pointers[i] = reinterpret_cast<VstEvent*>(&e);
    }
    callHost(instance, audioMasterProcessEvents, 0, 0, list, 0.0f);
}

}  // namespace

HostTimeInfo hostTimeFromVst(const VstTimeInfo* t) {
    HostTimeInfo info = kNoTimeInfo;
    if (t == nullptr) return info;
    const int32_t flags = t->flags;
    info.valid = true;
    info.playing = (flags & kVstTransportPlaying) != 0;
    info.recording = (flags & kVstTransportRecording) != 0;
    info.cycleActive = (flags & kVstTransportCycleActive) != 0;
    info.tempoValid = (flags & kVstTempoValid) != 0;
    info.ppqPositionValid = (flags & kVstPpqPosValid) != 0;
    if (info.tempoValid) info.tempo = t->tempo;
    if (info.ppqPositionValid) info.ppqPosition = t->ppqPos;
    if ((flags & kVstBarsValid) != 0) info.barStartPosition = t->barStartPos;
    if ((flags & kVstCyclePosValid) != 0) {
        info.cycleStartPosition = t->cycleStartPos;
        info.cycleEndPosition = t->cycleEndPos;
    }
    if ((flags & kVstTimeSigValid) != 0) {
        info.timeSigNumerator = t->timeSigNumerator;
        info.timeSigDenominator = t->timeSigDenominator;
    }
    info.samplePosition = t->samplePos;
    return info;
}

intptr_t queueHostEvents(Plugin& plugin, const VstEvents* list) {
    if (list == nullptr || list->numEvents < 1) return 1;
    // The host allocates the pointer array beyond the two the header declares.
    const auto* pointers = reinterpret_cast<VstEvent* const*>(
        reinterpret_cast<const unsigned char*>(list) + offsetof(VstEvents, events));
    for (int32_t i = 0; i < list->numEvents; ++i) {
        const VstEvent* event = pointers[i];
        if (event == nullptr || event->type != kVstMidiType) continue;
        const auto* midi = reinterpret_cast<const VstMidiEvent*>(event);
        if (!PluginAccess::queueMidi(
                plugin, midi->deltaFrames, static_cast<uint8_t>(midi->midiData[0]),
                static_cast<uint8_t>(midi->midiData[1]), static_cast<uint8_t>(midi->midiData[2])))
            break;
    }
    return 1;
}

}  // namespace mpc

// [audio-thread & active] A block before any resume or after a suspend is
// reported (written from the next main-thread request) and still processed,
// as hosts that skip the resume have always had it. An exception from the
// effect ends the block; the outputs stay as the effect left them.
extern "C" void mpcProcessReplacing(mpc::EffectRecord* effect, float** inputs, float** outputs,
                                    int32_t sampleFrames) {
    using mpc::PluginAccess;
    mpc::Plugin* plugin = mpc::pluginOf(effect);
    if (plugin == nullptr || sampleFrames < 1) return;
    mpc::Vst2Instance& instance = mpc::instanceOf(effect);
    PluginAccess::contract(*plugin).check("processReplacing", mpc::role::kAudioActive);
    mpc::guarded([&] {
        const intptr_t time = mpc::callHost(instance, mpc::audioMasterGetTime, 0,
                                            mpc::kTimeInfoRequest, nullptr, 0.0f);
        PluginAccess::processBlock(
            *plugin, mpc::AudioBlock{inputs, outputs, sampleFrames},
            mpc::hostTimeFromVst(reinterpret_cast<const mpc::VstTimeInfo*>(time)));
        const mpc::MidiEventQueue& out = PluginAccess::outgoingMidi(*plugin);
        if (out.count != 0 && instance.hostCallback != nullptr) mpc::deliverMidiOut(instance, out);
    });
}
