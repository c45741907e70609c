#include "framework/clap/adapter.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/clap/gui.h"
#include "framework/clap/transport.h"
#include "framework/guard.h"
#include "framework/plugin.h"
#include "framework/plugin_access.h"
#include "framework/state_stream.h"
#include "framework/text.h"

namespace mpc {
namespace {

// ------------------------------------------------------------------ catalog

// What the library tells before any instance exists, from the effect's
// declared identity.
struct Catalog {
    PluginFactory factory = nullptr;
    std::string id, name, vendor, version;
    const char* features[5] = {};
    ClapPluginDescriptor descriptor{};
    std::string providerId, providerName;
    ClapPresetDiscoveryProviderDescriptor providerDescriptor{};
};

// Built by the first clapInit, released by the last clapDeinit. The host
// never calls either while any other call of the library runs.
Catalog* catalog = nullptr;
int initCount = 0;

// CLAP's feature for each kind of effect; null where it has none.
const char* clapFeature(PluginCategory category) {
    switch (category) {
        case PluginCategory::Effect: return nullptr;
        case PluginCategory::Phaser: return kClapFeaturePhaser;
        case PluginCategory::Flanger: return "flanger";
        case PluginCategory::Chorus: return "chorus";
        case PluginCategory::Delay: return "delay";
        case PluginCategory::Reverb: return "reverb";
        case PluginCategory::Filter: return "filter";
        case PluginCategory::Equaliser: return "equalizer";
        case PluginCategory::Dynamics: return "compressor";
        case PluginCategory::Distortion: return "distortion";
    }
    return nullptr;
}

std::unique_ptr<Catalog> describe(const PluginInfo& info, PluginFactory factory) {
    if (info.ids.clapId == nullptr || factory == nullptr) return nullptr;
    auto c = std::make_unique<Catalog>();
    c->factory = factory;
    c->id = info.ids.clapId;
    c->name = info.effectName;
    c->vendor = info.vendorName;
    c->version = info.versionText;
    size_t n = 0;
    c->features[n++] = info.isSynth ? kClapFeatureInstrument : kClapFeatureAudioEffect;
    if (const char* kind = clapFeature(info.category)) c->features[n++] = kind;
    if (info.numOutputs == 2) c->features[n++] = kClapFeatureStereo;
    if (info.numOutputs == 1) c->features[n++] = kClapFeatureMono;
    c->descriptor = ClapPluginDescriptor{kClapVersion,
                                         c->id.c_str(),
                                         c->name.c_str(),
                                         c->vendor.c_str(),
                                         "",
                                         "",
                                         "",
                                         c->version.c_str(),
                                         "",
                                         c->features};
    c->providerId = c->id + ".factory-programs";
    c->providerName = c->name + " factory programs";
    c->providerDescriptor = ClapPresetDiscoveryProviderDescriptor{
        kClapVersion, c->providerId.c_str(), c->providerName.c_str(), c->vendor.c_str()};
    return c;
}

// The factory program a load key names (its program number in decimal); -1
// for anything else.
int32_t programFromKey(const Plugin& plugin, const char* key) {
    if (key == nullptr || !std::isdigit(static_cast<unsigned char>(*key))) return -1;
    char* end = nullptr;
    const long number = std::strtol(key, &end, 10);
    if (*end != '\0' || number > INT32_MAX ||
        plugin.preset(static_cast<int32_t>(number)) == nullptr)
        return -1;
    return static_cast<int32_t>(number);
}

// ------------------------------------------------------------------ instance

struct Instance {
    ClapPlugin clap{};
    const ClapHost* host = nullptr;
    const ClapHostParams* hostParams = nullptr;
    const ClapHostPresetLoad* hostPresetLoad = nullptr;
    const ClapHostTail* hostTail = nullptr;
    const ClapHostLog* hostLog = nullptr;
    const ClapHostThreadCheck* hostThreads = nullptr;
    std::unique_ptr<Plugin> plugin;
    int32_t numInputs = 0;
    int32_t numOutputs = 0;
    bool notesIn = false;   // a note input port: the effect reads MIDI
    bool notesOut = false;  // a note output port: the effect sends MIDI
    double sampleRate = 44100.0;
    int32_t renderMode = kClapRenderRealtime;
    // Audio side: a callback was asked for to write the misuse it found.
    std::atomic<bool> reportCallbackWanted{false};
    // The tail the host last heard of (get, or changed and then get).
    std::atomic<uint32_t> reportedTail{0};
    // Audio side: the commit count whose tail the main thread was asked to check.
    uint32_t commitsSeen = 0;
    std::atomic<bool> tailCheckWanted{false};
    // Main side: a new tail the host is told of from the next process() call.
    std::atomic<bool> tailChangePending{false};
    ClapEditorState gui;
};

Instance* instanceOf(const ClapPlugin* clap) {
    return clap != nullptr ? static_cast<Instance*>(clap->pluginData) : nullptr;
}

}  // namespace

ClapEditorState* clapEditorOf(const ClapPlugin* clap) {
    Instance* in = instanceOf(clap);
    return in != nullptr ? &in->gui : nullptr;
}

namespace {

// The parameter an ID names, or -1: IDs are the parameter indices.
int32_t parameterOf(const Plugin& plugin, ClapId id) {
    return id < static_cast<ClapId>(plugin.numParameters()) ? static_cast<int32_t>(id) : -1;
}

// ------------------------------------------------------------ host contract

HostContract& contractOf(Instance& in) { return PluginAccess::contract(*in.plugin); }

// Whether a call may be served, checked against its role: a call in a stage
// its role forbids is reported and gets the caller's safe answer; a call on a
// thread the host's own thread check disowns is reported and still served,
// as it was before hosts were asked. A main-thread call in its role also
// writes what the audio thread found since.
bool admitted(Instance& in, const char* call, Role role) {
    HostContract& contract = contractOf(in);
    if (contract.check(call, role)) {
        if (role.thread == ThreadRole::Main && contract.reportWaiting()) contract.reportPending();
        return true;
    }
    return HostContract::stageMatches(contract.stage(), role.stage);
}

// [audio-thread] Misuse found on this thread is written from the main thread:
// the host is asked for its callback once until on_main_thread runs.
void askToReport(Instance& in) {
    if (!contractOf(in).reportWaiting() || in.host == nullptr ||
        in.host->requestCallback == nullptr ||
        in.reportCallbackWanted.exchange(true, std::memory_order_acq_rel))
        return;
    in.host->requestCallback(in.host);
}

// Reports go to the host's log, as a host's misbehaviour.
void writeToHostLog(void* context, const char* line) {
    const auto* in = static_cast<const Instance*>(context);
    in->hostLog->log(in->host, kClapLogHostMisbehaving, line);
}

bool hostSaysMainThread(void* context) {
    const auto* in = static_cast<const Instance*>(context);
    return in->hostThreads->isMainThread(in->host);
}

bool hostSaysAudioThread(void* context) {
    const auto* in = static_cast<const Instance*>(context);
    return in->hostThreads->isAudioThread(in->host);
}

// The host's log and thread check, where it offers them, as the contract's.
void connectContract(Instance& in) {
    HostContract& contract = contractOf(in);
    contract.configure(in.plugin->info().effectName, "CLAP");
    if (in.hostLog != nullptr && in.hostLog->log != nullptr)
        contract.setLogSink(LogSink{&in, writeToHostLog});
    ThreadCheck threads;
    if (in.hostThreads != nullptr) {
        threads.context = &in;
        if (in.hostThreads->isMainThread != nullptr) threads.isMainThread = hostSaysMainThread;
        if (in.hostThreads->isAudioThread != nullptr) threads.isAudioThread = hostSaysAudioThread;
    }
    contract.setThreadCheck(threads);
}

// ------------------------------------------------------------------- events

bool isCoreEvent(const ClapEventHeader* header, uint16_t type, size_t size) {
    return header != nullptr && header->size >= size && header->spaceId == kClapCoreEventSpace &&
           header->type == type;
}

// A parameter value event of the core space as a parameter index and plain
// value, clamped into range while still a double; false for NaN, infinities,
// unknown IDs and short events, which change nothing.
bool parameterChange(const Plugin& plugin, const ClapEventHeader* header, int32_t& index,
                     float& plain) {
    if (!isCoreEvent(header, kClapEventParamValue, sizeof(ClapEventParamValue))) return false;
    const auto& event = *reinterpret_cast<const ClapEventParamValue*>(header);
    index = parameterOf(plugin, event.paramId);
    if (index < 0 || !std::isfinite(event.value)) return false;
    const Parameter& p = plugin.parameter(index);
    plain = static_cast<float>(
        std::clamp(event.value, static_cast<double>(p.minValue), static_cast<double>(p.maxValue)));
    return true;
}

// [audio-thread] The host's input events as the block frame draws them:
// parameter values and transport records of the core space, in the list's
// order (the frame takes an offset before the previous one as that one, and
// one past the block as its end); every other event is passed over.
class ClapBlockEvents final : public BlockEvents {
public:
    ClapBlockEvents(const Instance& instance, const ClapInputEvents* events)
        : in(instance),
          list(events != nullptr && events->size != nullptr && events->get != nullptr ? events
                                                                                      : nullptr),
          count(list != nullptr ? list->size(list) : 0) {}

    // The usual block: the frame then runs it whole without asking.
    bool empty() const { return count == 0; }

    bool next(BlockEvent& event) override {
        while (index < count) {
            const ClapEventHeader* header = list->get(list, index++);
            if (header == nullptr) continue;
            event.offset = static_cast<int32_t>(std::min<uint32_t>(header->time, INT32_MAX));
            if (parameterChange(*in.plugin, header, event.parameter, event.value)) {
                event.kind = BlockEvent::Kind::Plain;
                return true;
            }
            if (isCoreEvent(header, kClapEventTransport, sizeof(ClapEventTransport))) {
                time = hostTimeFromClap(*reinterpret_cast<const ClapEventTransport*>(header),
                                        in.sampleRate);
                event.kind = BlockEvent::Kind::Transport;
                event.transport = &time;
                return true;
            }
        }
        return false;
    }

private:
    const Instance& in;
    const ClapInputEvents* list;
    uint32_t count;
    uint32_t index = 0;
    HostTimeInfo time;
};

// A note-on or note-off of the CLAP dialect for the note input as the MIDI
// message the effect reads: velocity 0..1 as 0..127, a note-on at least 1
// (0 would end the note in MIDI), a wildcard channel as the first; a
// wildcard key names no note and is passed over.
bool noteAsMidi(const ClapEventHeader* header, uint8_t (&message)[3]) {
    const bool on = isCoreEvent(header, kClapEventNoteOn, sizeof(ClapEventNote));
    if (!on && !isCoreEvent(header, kClapEventNoteOff, sizeof(ClapEventNote))) return false;
    const auto& note = *reinterpret_cast<const ClapEventNote*>(header);
    if (note.key < 0 || note.key > 127 || note.channel > 15 || note.portIndex > 0) return false;
    const double velocity =
        std::isfinite(note.velocity) ? std::clamp(note.velocity, 0.0, 1.0) : 0.0;
    const long lowest = on ? 1 : 0;
    message[0] = static_cast<uint8_t>((on ? 0x90 : 0x80) | std::max<int16_t>(note.channel, 0));
    message[1] = static_cast<uint8_t>(note.key);
    message[2] = static_cast<uint8_t>(std::max(lowest, std::lround(velocity * 127.0)));
    return true;
}

// [audio-thread] The block's notes and MIDI messages for the note input, queued
// for the block frame at their sample offsets; other ports' and other
// events are passed over.
void queueMidiIn(Instance& in, const ClapInputEvents* list) {
    if (!in.notesIn || list == nullptr || list->size == nullptr || list->get == nullptr) return;
    const uint32_t count = list->size(list);
    for (uint32_t e = 0; e < count; ++e) {
        const ClapEventHeader* header = list->get(list, e);
        uint8_t message[3];
        if (isCoreEvent(header, kClapEventMidi, sizeof(ClapEventMidi))) {
            const auto& midi = *reinterpret_cast<const ClapEventMidi*>(header);
            if (midi.portIndex != 0) continue;
            std::memcpy(message, midi.data, sizeof message);
        } else if (!noteAsMidi(header, message)) {
            continue;
        }
        const auto offset = static_cast<int32_t>(std::min<uint32_t>(header->time, INT32_MAX));
        if (!PluginAccess::queueMidi(*in.plugin, offset, message[0], message[1], message[2]))
            return;  // the queue is full: the rest of the block's notes are lost
    }
}

// [audio-thread] What the effect sent in the block, to the host as MIDI
// events of the note output at their sample offsets, in the effect's order:
// CLAP wants times that never go back, so a message sent for an earlier
// sample than the one before it goes at that one's. A host that takes no more
// ends the delivery.
void deliverMidiOut(Instance& in, const ClapOutputEvents* list) {
    if (!in.notesOut || list == nullptr || list->tryPush == nullptr) return;
    const MidiEventQueue& out = PluginAccess::outgoingMidi(*in.plugin);
    uint32_t time = 0;
    for (int32_t i = 0; i < out.count; ++i) {
        time = std::max(time, static_cast<uint32_t>(out.events[i].deltaFrames));
        ClapEventMidi event{};
        event.header = ClapEventHeader{sizeof event, time, kClapCoreEventSpace, kClapEventMidi, 0};
        event.portIndex = 0;
        std::memcpy(event.data, out.events[i].data, sizeof event.data);
        if (!list->tryPush(list, &event.header)) return;
    }
}

// The 32-bit channels of a port that has at least `channels` of them; else null.
float** channelsOf(const ClapAudioBuffer* buffers, uint32_t count, int32_t channels) {
    if (buffers == nullptr || count < 1 || buffers[0].data32 == nullptr ||
        buffers[0].channelCount < static_cast<uint32_t>(channels))
        return nullptr;
    for (int32_t c = 0; c < channels; ++c)
        if (buffers[0].data32[c] == nullptr) return nullptr;
    return buffers[0].data32;
}

// ------------------------------------------------------------ plug-in slots

// The effect's tail for its current values; INT32_MAX and above mean
// infinite here.
constexpr uint32_t kClapInfiniteTail = INT32_MAX;

uint32_t currentTail(const Instance& in) {
    return std::min(PluginAccess::tailSamples(*in.plugin), kClapInfiniteTail);
}

// [main-thread] The host's extensions are asked for here, where CLAP allows it.
bool pluginInit(const ClapPlugin* clap) {
    Instance* in = instanceOf(clap);
    if (in == nullptr) return false;
    if (in->host != nullptr && in->host->getExtension != nullptr) {
        in->hostLog =
            static_cast<const ClapHostLog*>(in->host->getExtension(in->host, kClapExtLog));
        in->hostThreads = static_cast<const ClapHostThreadCheck*>(
            in->host->getExtension(in->host, kClapExtThreadCheck));
        in->hostParams =
            static_cast<const ClapHostParams*>(in->host->getExtension(in->host, kClapExtParams));
        in->hostPresetLoad = static_cast<const ClapHostPresetLoad*>(
            in->host->getExtension(in->host, kClapExtPresetLoad));
        if (in->hostPresetLoad == nullptr)
            in->hostPresetLoad = static_cast<const ClapHostPresetLoad*>(
                in->host->getExtension(in->host, kClapExtPresetLoadCompat));
        in->hostTail =
            static_cast<const ClapHostTail*>(in->host->getExtension(in->host, kClapExtTail));
    }
    connectContract(*in);
    admitted(*in, "init", role::kMainThread);
    in->reportedTail.store(currentTail(*in), std::memory_order_relaxed);
    in->commitsSeen = PluginAccess::commitCount(*in->plugin);
    clapEditorInit(in->gui, in->host, *in->plugin, in->hostParams);
    return true;
}

// [main-thread] After values may have changed the tail. The host may hear
// of it only on the audio thread: the next process() call tells it.
void checkTail(Instance& in) {
    const uint32_t tail = currentTail(in);
    if (in.reportedTail.exchange(tail, std::memory_order_relaxed) != tail)
        in.tailChangePending.store(true, std::memory_order_release);
}

// [audio-thread & active & processing] tail.changed belongs to this thread.
void tellTailChange(Instance& in) {
    if (!in.tailChangePending.load(std::memory_order_relaxed) || in.hostTail == nullptr ||
        in.hostTail->changed == nullptr)
        return;
    if (in.tailChangePending.exchange(false, std::memory_order_acquire))
        in.hostTail->changed(in.host);
}

// [audio-thread] Also from a flush while inactive, on the main thread. After
// values may have changed: the main thread checks the tail at the host's
// callback, where the host may hear of it.
void askForTailCheck(Instance& in) {
    const uint32_t commits = PluginAccess::commitCount(*in.plugin);
    if (commits == in.commitsSeen) return;
    in.commitsSeen = commits;
    if (in.hostTail == nullptr || in.host == nullptr || in.host->requestCallback == nullptr ||
        in.tailCheckWanted.exchange(true, std::memory_order_acq_rel))
        return;
    in.host->requestCallback(in.host);
}

// [main-thread & !active] Destroyed also while active (reported): the host
// calls nothing of it afterwards.
void pluginDestroy(const ClapPlugin* clap) {
    Instance* in = instanceOf(clap);
    if (in == nullptr) return;
    admitted(*in, "destroy", role::kMainInactive);
    contractOf(*in).reportPending();
    clapEditorDestroy(in->gui);
    delete in;
}

// [main-thread & !active] Prepare and reset; the effect derives what depends
// on the sample rate itself, so values chosen before activation need no
// second commit. A second activate is refused: the first one's rate stays.
bool pluginActivate(const ClapPlugin* clap, double sampleRate, uint32_t, uint32_t maxFrames) {
    Instance* in = instanceOf(clap);
    if (in == nullptr || !admitted(*in, "activate", role::kMainInactive)) return false;
    Plugin& plugin = *in->plugin;
    if (!PluginAccess::setSampleRate(plugin, sampleRate)) return false;
    in->sampleRate = sampleRate;
    PluginAccess::setMaxBlockSize(plugin,
                                  static_cast<int32_t>(std::min<uint32_t>(maxFrames, INT32_MAX)));
    PluginAccess::activate(plugin);
    checkTail(*in);  // the rate is part of it
    return true;
}

// [main-thread & active] A host that deactivates while processing has
// stopped processing by then (reported).
void pluginDeactivate(const ClapPlugin* clap) {
    Instance* in = instanceOf(clap);
    if (in == nullptr || !admitted(*in, "deactivate", role::kMainActive)) return;
    if (contractOf(*in).processing())
        contractOf(*in).report(Misuse::WhileProcessing, "deactivate", false);
    PluginAccess::deactivate(*in->plugin);
}

// [audio-thread & active & !processing] Refused while inactive; a second
// start is no fault of consequence and is served.
bool pluginStartProcessing(const ClapPlugin* clap) {
    Instance* in = instanceOf(clap);
    if (in == nullptr) return false;
    const bool served = admitted(*in, "start_processing", role::kAudioActive);
    if (served) PluginAccess::startProcessing(*in->plugin);
    askToReport(*in);
    return served;
}

// [audio-thread & active & processing]
void pluginStopProcessing(const ClapPlugin* clap) {
    Instance* in = instanceOf(clap);
    if (in == nullptr) return;
    if (admitted(*in, "stop_processing", role::kAudioProcessing))
        PluginAccess::stopProcessing(*in->plugin);
    askToReport(*in);
}

// [audio-thread & active] While inactive nothing is needed: activate resets.
void pluginReset(const ClapPlugin* clap) {
    Instance* in = instanceOf(clap);
    if (in == nullptr) return;
    if (admitted(*in, "reset", role::kAudioActive)) PluginAccess::requestReset(*in->plugin);
    askToReport(*in);
}

// The host's transport record for the block's start, converted only if the
// effect reads it (or a split moves it on).
class ClapTime final : public HostTimeSource {
public:
    ClapTime(const ClapEventTransport& record, double rate) : transport(record), sampleRate(rate) {}
    void read(HostTimeInfo& time) override { time = hostTimeFromClap(transport, sampleRate); }

private:
    const ClapEventTransport& transport;
    const double sampleRate;
};

// The block with its notes, split by the frame where a parameter value or a
// transport event falls, so that each part runs with the values the host
// gave for it; then what the effect sent goes out.
int32_t runBlock(Instance& in, const ClapProcess& process) {
    tellTailChange(in);
    in.gui.edits->deliver(*in.plugin, process.outEvents);
    queueMidiIn(in, process.inEvents);
    ClapBlockEvents events(in, process.inEvents);
    AudioBlock audio;
    audio.inputs = channelsOf(process.audioInputs, process.audioInputsCount, in.numInputs);
    audio.outputs = channelsOf(process.audioOutputs, process.audioOutputsCount, in.numOutputs);
    audio.numSamples = static_cast<int32_t>(process.framesCount);
    BlockEvents* split = events.empty() ? nullptr : &events;
    if (process.transport != nullptr) {
        ClapTime start(*process.transport, in.sampleRate);
        PluginAccess::processBlock(*in.plugin, audio, start, split);
    } else {
        PluginAccess::processBlock(*in.plugin, audio, HostTimeInfo{}, split);
    }
    deliverMidiOut(in, process.outEvents);
    askForTailCheck(in);
    return kClapProcessContinueIfNotQuiet;
}

// [audio-thread & active & processing] Refused (an error, outputs untouched)
// while inactive: nothing is prepared. Served while active without
// start_processing, as before.
int32_t pluginProcess(const ClapPlugin* clap, const ClapProcess* process) {
    Instance* in = instanceOf(clap);
    if (in == nullptr || process == nullptr || process->framesCount > INT32_MAX)
        return kClapProcessError;
    const bool served =
        admitted(*in, "process", role::kAudioProcessing) || contractOf(*in).active();
    const int32_t status =
        served ? guarded<int32_t>(kClapProcessError, [&] { return runBlock(*in, *process); })
               : kClapProcessError;
    askToReport(*in);
    return status;
}

// [main-thread] After the host's callback: misuse the audio thread found is
// written, and the tail checked if values changed there.
void pluginOnMainThread(const ClapPlugin* clap) {
    Instance* in = instanceOf(clap);
    if (in == nullptr) return;
    in->reportCallbackWanted.store(false, std::memory_order_release);
    admitted(*in, "on_main_thread", role::kMainThread);
    contractOf(*in).reportPending();
    if (in->tailCheckWanted.exchange(false, std::memory_order_acq_rel)) checkTail(*in);
}

// ------------------------------------------------------------ audio ports

// One main port each way that has channels: none for a synth's input.
uint32_t audioPorts(const Instance& in, bool isInput) {
    return (isInput ? in.numInputs : in.numOutputs) > 0 ? 1 : 0;
}

// [main-thread]
uint32_t audioPortCount(const ClapPlugin* clap, bool isInput) {
    Instance* in = instanceOf(clap);
    if (in == nullptr) return 0;
    admitted(*in, "audio_ports.count", role::kMainThread);
    return audioPorts(*in, isInput);
}

// CLAP names the port types of one and two channels; others have none.
const char* portType(int32_t channels) {
    return channels == 1 ? kClapPortMono : channels == 2 ? kClapPortStereo : nullptr;
}

// [main-thread]
bool audioPortGet(const ClapPlugin* clap, uint32_t index, bool isInput, ClapAudioPortInfo* info) {
    Instance* in = instanceOf(clap);
    if (in == nullptr) return false;
    admitted(*in, "audio_ports.get", role::kMainThread);
    if (info == nullptr || index >= audioPorts(*in, isInput)) return false;
    const int32_t channels = isInput ? in->numInputs : in->numOutputs;
    std::memset(info, 0, sizeof *info);
    info->id = 0;
    copyText(info->name, kClapNameSize, isInput ? "Input" : "Output");
    info->flags = kClapAudioPortIsMain;
    info->channelCount = static_cast<uint32_t>(channels);
    info->portType = portType(channels);
    // The frame processes in place: an output may share the input's buffers.
    info->inPlacePair = 0;
    return true;
}

const ClapPluginAudioPorts kAudioPorts{audioPortCount, audioPortGet};

// -------------------------------------------------------------- note ports

// A note input for an effect that reads MIDI (CLAP notes are taken too), a
// MIDI output for one that sends it.
uint32_t notePorts(const Instance& in, bool isInput) {
    return (isInput ? in.notesIn : in.notesOut) ? 1 : 0;
}

// [main-thread]
uint32_t notePortCount(const ClapPlugin* clap, bool isInput) {
    Instance* in = instanceOf(clap);
    if (in == nullptr) return 0;
    admitted(*in, "note_ports.count", role::kMainThread);
    return notePorts(*in, isInput);
}

// [main-thread]
bool notePortGet(const ClapPlugin* clap, uint32_t index, bool isInput, ClapNotePortInfo* info) {
    Instance* in = instanceOf(clap);
    if (in == nullptr) return false;
    admitted(*in, "note_ports.get", role::kMainThread);
    if (info == nullptr || index >= notePorts(*in, isInput)) return false;
    std::memset(info, 0, sizeof *info);
    info->id = 0;
    info->supportedDialects =
        isInput ? uint32_t{kClapNoteDialectMidi | kClapNoteDialectClap} : kClapNoteDialectMidi;
    info->preferredDialect = kClapNoteDialectMidi;
    copyText(info->name, kClapNameSize, isInput ? "MIDI In" : "MIDI Out");
    return true;
}

const ClapPluginNotePorts kNotePorts{notePortCount, notePortGet};

// -------------------------------------------------------------- parameters

// [main-thread]
uint32_t paramCount(const ClapPlugin* clap) {
    Instance* in = instanceOf(clap);
    if (in == nullptr) return 0;
    admitted(*in, "params.count", role::kMainThread);
    return static_cast<uint32_t>(in->plugin->numParameters());
}

// [main-thread]
bool paramGetInfo(const ClapPlugin* clap, uint32_t index, ClapParamInfo* info) {
    Instance* in = instanceOf(clap);
    if (in == nullptr) return false;
    admitted(*in, "params.get_info", role::kMainThread);
    if (info == nullptr || index >= static_cast<uint32_t>(in->plugin->numParameters()))
        return false;
    const Parameter& p = in->plugin->parameter(static_cast<int32_t>(index));
    std::memset(info, 0, sizeof *info);
    info->id = index;
    info->flags = p.automatable ? uint32_t{kClapParamIsAutomatable} : 0u;
    if (p.type != ParamType::Float) info->flags |= kClapParamIsStepped;
    if (p.type == ParamType::Choice) info->flags |= kClapParamIsEnum;
    copyText(info->name, kClapNameSize, p.name);
    info->minValue = p.minValue;
    info->maxValue = p.maxValue;
    info->defaultValue = p.defaultValue;
    return true;
}

// [main-thread]
bool paramGetValue(const ClapPlugin* clap, ClapId id, double* value) {
    Instance* in = instanceOf(clap);
    if (in == nullptr || value == nullptr) return false;
    admitted(*in, "params.get_value", role::kMainThread);
    const int32_t index = parameterOf(*in->plugin, id);
    if (index < 0) return false;
    *value = PluginAccess::plainValue(*in->plugin, index);
    return true;
}

// [main-thread] The effect's own text of the value with its unit, as every
// format that shows one text shows it: "500 Hz". false when the buffer
// takes no character.
bool paramValueToText(const ClapPlugin* clap, ClapId id, double value, char* buffer,
                      uint32_t capacity) {
    Instance* in = instanceOf(clap);
    if (in == nullptr || buffer == nullptr || capacity < 2 || !std::isfinite(value)) return false;
    admitted(*in, "params.value_to_text", role::kMainThread);
    const int32_t index = parameterOf(*in->plugin, id);
    if (index < 0) return false;
    const Parameter& p = in->plugin->parameter(index);
    const double clamped =
        std::clamp(value, static_cast<double>(p.minValue), static_cast<double>(p.maxValue));
    return guarded(false, [&] {
        copyText(buffer, capacity,
                 PluginAccess::valueText(*in->plugin, index, static_cast<float>(clamped)));
        return true;
    });
}

bool equalIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string trimmed(const char* text) {
    std::string s(text);
    const size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// [main-thread] What valueToText writes, read back: a choice by name in any
// case, else a number, optionally followed by the parameter's unit.
// Out-of-range numbers are clamped into the range.
bool paramTextToValue(const ClapPlugin* clap, ClapId id, const char* text, double* value) {
    Instance* in = instanceOf(clap);
    if (in == nullptr || text == nullptr || value == nullptr) return false;
    admitted(*in, "params.text_to_value", role::kMainThread);
    const int32_t index = parameterOf(*in->plugin, id);
    if (index < 0) return false;
    const Parameter& p = in->plugin->parameter(index);
    return guarded(false, [&] {
        const std::string s = trimmed(text);
        for (size_t c = 0; c < p.choices.size(); ++c) {
            if (equalIgnoringCase(s, p.choices[c])) {
                *value = static_cast<double>(c);
                return true;
            }
        }
        char* end = nullptr;
        const double number = std::strtod(s.c_str(), &end);
        if (end == s.c_str() || !std::isfinite(number)) return false;
        const std::string unit = trimmed(end);
        if (!unit.empty() && !equalIgnoringCase(unit, p.shownUnit())) return false;
        *value =
            std::clamp(number, static_cast<double>(p.minValue), static_cast<double>(p.maxValue));
        return true;
    });
}

// [audio-thread & active], or [main-thread & !active]; never during process.
// Parameter values without audio: each in turn, no splitting. The stage
// picks the role, so only the thread is checked.
void paramFlush(const ClapPlugin* clap, const ClapInputEvents* events,
                const ClapOutputEvents* out) {
    Instance* in = instanceOf(clap);
    if (in == nullptr) return;
    const bool active = contractOf(*in).active();
    admitted(*in, "params.flush", active ? role::kAudioActive : role::kMainInactive);
    if (active) askToReport(*in);
    in->gui.edits->deliver(*in->plugin, out);
    if (events == nullptr || events->size == nullptr || events->get == nullptr) return;
    const uint32_t count = events->size(events);
    for (uint32_t e = 0; e < count; ++e) {
        int32_t index = 0;
        float plain = 0.0f;
        if (parameterChange(*in->plugin, events->get(events, e), index, plain))
            PluginAccess::setParameterPlain(*in->plugin, index, plain);
    }
    askForTailCheck(*in);
}

const ClapPluginParams kParams{paramCount,       paramGetInfo,     paramGetValue,
                               paramValueToText, paramTextToValue, paramFlush};

// [main-thread]
void valuesChanged(const Instance& in) {
    if (in.hostParams != nullptr && in.hostParams->rescan != nullptr)
        in.hostParams->rescan(in.host, kClapParamRescanValues);
}

// ------------------------------------------------------------------- state

// [main-thread] The chunk, written until the stream took all of it.
bool stateSave(const ClapPlugin* clap, const ClapOStream* stream) {
    Instance* in = instanceOf(clap);
    if (in == nullptr || stream == nullptr || stream->write == nullptr) return false;
    admitted(*in, "state.save", role::kMainThread);
    return guarded(false, [&] {
        return writeStateStream(
            PluginAccess::getChunk(*in->plugin),
            [&](const uint8_t* data, size_t size) { return stream->write(stream, data, size); });
    });
}

// [main-thread] In any stage: CLAP lets a host load a state while blocks run.
// The stream up to the state limit, loaded as the other formats load a
// chunk: a read error or bytes with no chunk header change nothing; a chunk
// cut short applies the entries before the cut, as the codec does for every
// format, and is refused; the host then hears of the values it changed, so
// that what it shows is what the plug-in holds.
bool stateLoad(const ClapPlugin* clap, const ClapIStream* stream) {
    Instance* in = instanceOf(clap);
    if (in == nullptr || stream == nullptr || stream->read == nullptr) return false;
    admitted(*in, "state.load", role::kMainThread);
    return guarded(false, [&] {
        std::vector<uint8_t> data;
        const bool read = readStateStream(data, [&](uint8_t* buffer, size_t capacity) {
            return stream->read(stream, buffer, capacity);
        });
        if (!read) return false;
        const uint32_t commits = PluginAccess::commitCount(*in->plugin);
        const bool loaded = PluginAccess::setChunk(*in->plugin, data.data(), data.size());
        if (loaded || PluginAccess::commitCount(*in->plugin) != commits) {
            valuesChanged(*in);
            checkTail(*in);
        }
        return loaded;
    });
}

const ClapPluginState kState{stateSave, stateLoad};

// ------------------------------------------------- latency, tail, render

// [main-thread] CLAP asks it of an active plug-in (or one being activated);
// answered in every stage, as the declared latency never changes.
uint32_t latencyGet(const ClapPlugin* clap) {
    Instance* in = instanceOf(clap);
    if (in == nullptr) return 0;
    admitted(*in, "latency.get", role::kMainThread);
    return static_cast<uint32_t>(std::max(0, in->plugin->info().initialDelay));
}

// [main-thread] or [audio-thread], so checked against neither. process()
// also asks to be kept running only while the output is not quiet.
uint32_t tailGet(const ClapPlugin* clap) {
    Instance* in = instanceOf(clap);
    if (in == nullptr) return 0;
    const uint32_t tail = currentTail(*in);
    in->reportedTail.store(tail, std::memory_order_relaxed);
    return tail;
}

// [main-thread]
bool renderHasHardRealtimeRequirement(const ClapPlugin* clap) {
    if (Instance* in = instanceOf(clap))
        admitted(*in, "render.has_hard_realtime_requirement", role::kMainThread);
    return false;
}

// [main-thread] Processing is the same computation in both modes: nothing
// depends on the clock, so an offline render is deterministic as it stands.
bool renderSet(const ClapPlugin* clap, int32_t mode) {
    Instance* in = instanceOf(clap);
    if (in == nullptr) return false;
    admitted(*in, "render.set", role::kMainThread);
    if (mode != kClapRenderRealtime && mode != kClapRenderOffline) return false;
    in->renderMode = mode;
    return true;
}

const ClapPluginLatency kLatency{latencyGet};
const ClapPluginTail kTail{tailGet};
const ClapPluginRender kRender{renderHasHardRealtimeRequirement, renderSet};

// -------------------------------------------------------------- preset load

// [main-thread] A factory program, by the load key the preset provider gave it.
bool presetFromLocation(const ClapPlugin* clap, uint32_t kind, const char* location,
                        const char* key) {
    Instance* in = instanceOf(clap);
    if (in == nullptr) return false;
    admitted(*in, "preset_load.from_location", role::kMainThread);
    const int32_t program =
        kind == kClapPresetLocationPlugin ? programFromKey(*in->plugin, key) : -1;
    const ClapHostPresetLoad* host = in->hostPresetLoad;
    if (program < 0) {
        if (host != nullptr && host->onError != nullptr)
            host->onError(in->host, kind, location, key, 0, "no factory program has this load key");
        return false;
    }
    PluginAccess::setProgram(*in->plugin, program);
    valuesChanged(*in);
    checkTail(*in);
    if (host != nullptr && host->loaded != nullptr) host->loaded(in->host, kind, location, key);
    return true;
}

const ClapPluginPresetLoad kPresetLoad{presetFromLocation};

// [any-thread] Note ports only for an effect that has one; the editor's
// extensions only for an effect that has an editor.
const void* pluginGetExtension(const ClapPlugin* clap, const char* id) {
    if (id == nullptr) return nullptr;
    const Instance* in = instanceOf(clap);
    if (std::strcmp(id, kClapExtNotePorts) == 0)
        return in != nullptr && (in->notesIn || in->notesOut) ? &kNotePorts : nullptr;
    if (in != nullptr && PluginAccess::editorModule(*in->plugin) == nullptr &&
        (std::strcmp(id, kClapExtGui) == 0 || std::strcmp(id, kClapExtTimerSupport) == 0 ||
         std::strcmp(id, kClapExtPosixFdSupport) == 0))
        return nullptr;
    struct Extension {
        const char* id;
        const void* table;
    };
    static const Extension extensions[] = {
        {kClapExtAudioPorts, &kAudioPorts},
        {kClapExtParams, &kParams},
        {kClapExtState, &kState},
        {kClapExtLatency, &kLatency},
        {kClapExtTail, &kTail},
        {kClapExtRender, &kRender},
        {kClapExtPresetLoad, &kPresetLoad},
        {kClapExtPresetLoadCompat, &kPresetLoad},
        {kClapExtGui, &kClapGui},
        {kClapExtTimerSupport, &kClapTimerSupport},
        {kClapExtPosixFdSupport, &kClapPosixFdSupport},
    };
    for (const Extension& e : extensions)
        if (std::strcmp(id, e.id) == 0) return e.table;
    return nullptr;
}

// ------------------------------------------------------------ plug-in factory

// [any-thread]
uint32_t factoryCount(const ClapPluginFactory*) { return catalog != nullptr ? 1 : 0; }

// [any-thread]
const ClapPluginDescriptor* factoryDescriptor(const ClapPluginFactory*, uint32_t index) {
    return catalog != nullptr && index == 0 ? &catalog->descriptor : nullptr;
}

// [main-thread] The instance answers the note ports, audio ports and
// contract of the effect the factory makes.
const ClapPlugin* factoryCreate(const ClapPluginFactory*, const ClapHost* host, const char* id) {
    if (catalog == nullptr || id == nullptr || catalog->id != id || host == nullptr ||
        !clapVersionCompatible(host->clapVersion))
        return nullptr;
    return guarded<const ClapPlugin*>(nullptr, [&]() -> const ClapPlugin* {
        std::unique_ptr<Plugin> plugin(catalog->factory());
        if (plugin == nullptr) return nullptr;
        auto in = std::make_unique<Instance>();
        in->host = host;
        const PluginInfo& info = plugin->info();
        in->numInputs = info.numInputs;
        in->numOutputs = info.numOutputs;
        in->notesIn = info.receivesMidi || info.isSynth;
        in->notesOut = info.sendsMidi;
        in->gui.edits = std::make_unique<ClapEditorEdits>(plugin->numParameters());
        in->plugin = std::move(plugin);
        in->clap = ClapPlugin{&catalog->descriptor,
                              in.get(),
                              pluginInit,
                              pluginDestroy,
                              pluginActivate,
                              pluginDeactivate,
                              pluginStartProcessing,
                              pluginStopProcessing,
                              pluginReset,
                              pluginProcess,
                              pluginGetExtension,
                              pluginOnMainThread};
        return &in.release()->clap;
    });  // out of memory: the host gets no instance
}

const ClapPluginFactory kPluginFactory{factoryCount, factoryDescriptor, factoryCreate};

// ---------------------------------------------------------- preset discovery

// One provider: the factory programs, inside the library itself.
struct Provider {
    ClapPresetDiscoveryProvider clap{};
    const ClapPresetDiscoveryIndexer* indexer = nullptr;
    std::vector<std::string> programs;  // learnt from an instance at init
};

// [any-thread] One call at a time per provider, as for each of its slots.
// The program names come from one instance: the effect adds its programs
// when it is made.
bool providerInit(const ClapPresetDiscoveryProvider* provider) {
    auto* p = static_cast<Provider*>(provider->providerData);
    if (p->indexer == nullptr || p->indexer->declareLocation == nullptr) return false;
    const bool learnt = guarded(false, [&] {
        const std::unique_ptr<Plugin> probe(catalog->factory());
        if (probe == nullptr) return false;
        for (int32_t i = 0; probe->preset(i) != nullptr; ++i)
            p->programs.push_back(probe->preset(i)->name);
        return true;
    });
    if (!learnt) return false;
    const ClapPresetDiscoveryLocation location{kClapPresetIsFactoryContent,
                                               catalog->providerName.c_str(),
                                               kClapPresetLocationPlugin, nullptr};
    return p->indexer->declareLocation(p->indexer, &location);
}

// [any-thread]
void providerDestroy(const ClapPresetDiscoveryProvider* provider) {
    delete static_cast<Provider*>(provider->providerData);
}

// [any-thread]
bool providerGetMetadata(const ClapPresetDiscoveryProvider* provider, uint32_t kind, const char*,
                         const ClapPresetDiscoveryMetadataReceiver* receiver) {
    if (kind != kClapPresetLocationPlugin || receiver == nullptr ||
        receiver->beginPreset == nullptr)
        return false;
    const auto& programs = static_cast<const Provider*>(provider->providerData)->programs;
    const ClapUniversalPluginId pluginId{"clap", catalog->id.c_str()};
    return guarded(false, [&] {
        for (size_t i = 0; i < programs.size(); ++i) {
            const std::string key = std::to_string(i);
            if (!receiver->beginPreset(receiver, programs[i].c_str(), key.c_str())) break;
            if (receiver->addPluginId != nullptr) receiver->addPluginId(receiver, &pluginId);
            if (receiver->setFlags != nullptr)
                receiver->setFlags(receiver, kClapPresetIsFactoryContent);
            if (receiver->addCreator != nullptr)
                receiver->addCreator(receiver, catalog->vendor.c_str());
        }
        return true;
    });
}

// [any-thread]
const void* providerGetExtension(const ClapPresetDiscoveryProvider*, const char*) {
    return nullptr;
}

// [any-thread]
uint32_t discoveryCount(const ClapPresetDiscoveryFactory*) { return catalog != nullptr ? 1 : 0; }

// [any-thread]
const ClapPresetDiscoveryProviderDescriptor* discoveryDescriptor(const ClapPresetDiscoveryFactory*,
                                                                 uint32_t index) {
    return catalog != nullptr && index == 0 ? &catalog->providerDescriptor : nullptr;
}

// [any-thread]
const ClapPresetDiscoveryProvider* discoveryCreate(const ClapPresetDiscoveryFactory*,
                                                   const ClapPresetDiscoveryIndexer* indexer,
                                                   const char* id) {
    if (catalog == nullptr || indexer == nullptr || id == nullptr || catalog->providerId != id)
        return nullptr;
    return guarded<const ClapPresetDiscoveryProvider*>(nullptr, [&] {
        auto* p = new Provider;
        p->indexer = indexer;
        p->clap = ClapPresetDiscoveryProvider{
            &catalog->providerDescriptor, p, providerInit, providerDestroy, providerGetMetadata,
            providerGetExtension};
        return &p->clap;
    });
}

const ClapPresetDiscoveryFactory kDiscoveryFactory{discoveryCount, discoveryDescriptor,
                                                   discoveryCreate};

}  // namespace

bool clapInit(const PluginInfo& info, PluginFactory factory) {
    if (initCount > 0) {
        ++initCount;
        return true;
    }
    return guarded(false, [&] {
        std::unique_ptr<Catalog> made = describe(info, factory);
        if (made == nullptr) return false;
        catalog = made.release();
        initCount = 1;
        return true;
    });
}

void clapDeinit() {
    if (initCount == 0 || --initCount > 0) return;
    delete catalog;
    catalog = nullptr;
}

const void* clapFactory(const char* id) {
    if (catalog == nullptr || id == nullptr) return nullptr;
    if (std::strcmp(id, kClapPluginFactoryId) == 0) return &kPluginFactory;
    if (std::strcmp(id, kClapPresetDiscoveryFactoryId) == 0 ||
        std::strcmp(id, kClapPresetDiscoveryFactoryIdCompat) == 0)
        return &kDiscoveryFactory;
    return nullptr;
}

}  // namespace mpc
