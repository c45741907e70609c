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
#include "framework/plugin.h"
#include "framework/plugin_access.h"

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
    c->features[n++] = info.isSynth ? "instrument" : kClapFeatureAudioEffect;
    if (const char* kind = clapFeature(info.category)) c->features[n++] = kind;
    if (info.numOutputs == 2) c->features[n++] = kClapFeatureStereo;
    if (info.numOutputs == 1) c->features[n++] = "mono";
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
    std::unique_ptr<Plugin> plugin;
    int32_t numInputs = 0;
    int32_t numOutputs = 0;
    double sampleRate = 44100.0;
    bool active = false;
    int32_t renderMode = kClapRenderRealtime;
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

// Bounded copy with the terminating zero; false when nothing fits.
bool copyText(char* destination, uint32_t capacity, const std::string& text) {
    if (destination == nullptr || capacity == 0) return false;
    const size_t n = std::min<size_t>(text.size(), capacity - 1);
    std::memcpy(destination, text.data(), n);
    destination[n] = '\0';
    return true;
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

bool pluginInit(const ClapPlugin* clap) {
    Instance* in = instanceOf(clap);
    if (in == nullptr) return false;
    if (in->host != nullptr && in->host->getExtension != nullptr) {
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

void pluginDestroy(const ClapPlugin* clap) {
    Instance* in = instanceOf(clap);
    if (in == nullptr) return;
    clapEditorDestroy(in->gui);
    delete in;
}

// Prepare and reset; the effect derives what depends on the sample rate
// itself, so values chosen before activation need no second commit.
bool pluginActivate(const ClapPlugin* clap, double sampleRate, uint32_t, uint32_t maxFrames) {
    Instance* in = instanceOf(clap);
    if (in == nullptr || in->active) return false;
    Plugin& plugin = *in->plugin;
    if (!PluginAccess::setSampleRate(plugin, sampleRate)) return false;
    in->sampleRate = sampleRate;
    PluginAccess::setMaxBlockSize(plugin,
                                  static_cast<int32_t>(std::min<uint32_t>(maxFrames, INT32_MAX)));
    PluginAccess::activate(plugin);
    in->active = true;
    checkTail(*in);  // the rate is part of it
    return true;
}

void pluginDeactivate(const ClapPlugin* clap) {
    if (Instance* in = instanceOf(clap)) in->active = false;
}

bool pluginStartProcessing(const ClapPlugin* clap) { return instanceOf(clap) != nullptr; }

void pluginStopProcessing(const ClapPlugin*) {}

void pluginReset(const ClapPlugin* clap) {
    if (Instance* in = instanceOf(clap)) PluginAccess::requestReset(*in->plugin);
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

// The block, split by the frame where a parameter value or a transport
// event falls, so that each part runs with the values the host gave for it.
// A block without frames still takes its parameter values.
int32_t pluginProcess(const ClapPlugin* clap, const ClapProcess* process) {
    Instance* in = instanceOf(clap);
    if (in == nullptr || process == nullptr || process->framesCount > INT32_MAX)
        return kClapProcessError;
    try {
        tellTailChange(*in);
        in->gui.edits->deliver(*in->plugin, process->outEvents);
        ClapBlockEvents events(*in, process->inEvents);
        if (process->framesCount == 0) {
            BlockEvent event;
            while (events.next(event))
                if (event.kind == BlockEvent::Kind::Plain)
                    PluginAccess::setParameterPlain(*in->plugin, event.parameter, event.value);
            askForTailCheck(*in);
            return kClapProcessContinueIfNotQuiet;
        }
        AudioBlock audio;
        audio.inputs = channelsOf(process->audioInputs, process->audioInputsCount, in->numInputs);
        audio.outputs =
            channelsOf(process->audioOutputs, process->audioOutputsCount, in->numOutputs);
        audio.numSamples = static_cast<int32_t>(process->framesCount);
        BlockEvents* split = events.empty() ? nullptr : &events;
        if (process->transport != nullptr) {
            ClapTime start(*process->transport, in->sampleRate);
            PluginAccess::processBlock(*in->plugin, audio, start, split);
        } else {
            PluginAccess::processBlock(*in->plugin, audio, HostTimeInfo{}, split);
        }
        askForTailCheck(*in);
        return kClapProcessContinueIfNotQuiet;
    } catch (...) {
        return kClapProcessError;  // nothing crosses into the host
    }
}

void pluginOnMainThread(const ClapPlugin* clap) {
    Instance* in = instanceOf(clap);
    if (in != nullptr && in->tailCheckWanted.exchange(false, std::memory_order_acq_rel))
        checkTail(*in);
}

// ------------------------------------------------------------ audio ports

uint32_t audioPortCount(const ClapPlugin* clap, bool isInput) {
    const Instance* in = instanceOf(clap);
    if (in == nullptr) return 0;
    return (isInput ? in->numInputs : in->numOutputs) > 0 ? 1 : 0;
}

bool audioPortGet(const ClapPlugin* clap, uint32_t index, bool isInput, ClapAudioPortInfo* info) {
    if (info == nullptr || index >= audioPortCount(clap, isInput)) return false;
    const Instance* in = instanceOf(clap);
    const int32_t channels = isInput ? in->numInputs : in->numOutputs;
    std::memset(info, 0, sizeof *info);
    info->id = 0;
    copyText(info->name, kClapNameSize, isInput ? "Input" : "Output");
    info->flags = kClapAudioPortIsMain;
    info->channelCount = static_cast<uint32_t>(channels);
    info->portType = channels == 2 ? kClapPortStereo : nullptr;
    // The frame processes in place: an output may share the input's buffers.
    info->inPlacePair = 0;
    return true;
}

const ClapPluginAudioPorts kAudioPorts{audioPortCount, audioPortGet};

// -------------------------------------------------------------- parameters

uint32_t paramCount(const ClapPlugin* clap) {
    const Instance* in = instanceOf(clap);
    return in != nullptr ? static_cast<uint32_t>(in->plugin->numParameters()) : 0;
}

bool paramGetInfo(const ClapPlugin* clap, uint32_t index, ClapParamInfo* info) {
    if (info == nullptr || index >= paramCount(clap)) return false;
    const Parameter& p = instanceOf(clap)->plugin->parameter(static_cast<int32_t>(index));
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

bool paramGetValue(const ClapPlugin* clap, ClapId id, double* value) {
    const Instance* in = instanceOf(clap);
    if (in == nullptr || value == nullptr) return false;
    const int32_t index = parameterOf(*in->plugin, id);
    if (index < 0) return false;
    *value = PluginAccess::plainValue(*in->plugin, index);
    return true;
}

// The text every format shows, with its unit: "500 Hz".
bool paramValueToText(const ClapPlugin* clap, ClapId id, double value, char* buffer,
                      uint32_t capacity) {
    const Instance* in = instanceOf(clap);
    if (in == nullptr || !std::isfinite(value)) return false;
    const int32_t index = parameterOf(*in->plugin, id);
    if (index < 0) return false;
    const Parameter& p = in->plugin->parameter(index);
    const double clamped =
        std::clamp(value, static_cast<double>(p.minValue), static_cast<double>(p.maxValue));
    try {
        return copyText(buffer, capacity,
                        PluginAccess::valueText(*in->plugin, index, static_cast<float>(clamped)));
    } catch (...) {
        return false;
    }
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

// What valueToText writes, read back: a choice by name in any case, else a
// number, optionally followed by the parameter's unit. Out-of-range numbers
// are clamped into the range.
bool paramTextToValue(const ClapPlugin* clap, ClapId id, const char* text, double* value) {
    const Instance* in = instanceOf(clap);
    if (in == nullptr || text == nullptr || value == nullptr) return false;
    const int32_t index = parameterOf(*in->plugin, id);
    if (index < 0) return false;
    const Parameter& p = in->plugin->parameter(index);
    try {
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
    } catch (...) {
        return false;
    }
}

// [audio-thread] While active; while inactive on the main thread. Never
// during process.
// Parameter values without audio: each in turn, no splitting.
void paramFlush(const ClapPlugin* clap, const ClapInputEvents* events,
                const ClapOutputEvents* out) {
    Instance* in = instanceOf(clap);
    if (in == nullptr) return;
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

void valuesChanged(const Instance& in) {
    if (in.hostParams != nullptr && in.hostParams->rescan != nullptr)
        in.hostParams->rescan(in.host, kClapParamRescanValues);
}

// ------------------------------------------------------------------- state

// The chunk, written until the stream took all of it.
bool stateSave(const ClapPlugin* clap, const ClapOStream* stream) {
    Instance* in = instanceOf(clap);
    if (in == nullptr || stream == nullptr || stream->write == nullptr) return false;
    try {
        const std::vector<uint8_t>& chunk = PluginAccess::getChunk(*in->plugin);
        size_t written = 0;
        while (written < chunk.size()) {
            const int64_t n = stream->write(stream, chunk.data() + written, chunk.size() - written);
            if (n <= 0 || static_cast<uint64_t>(n) > chunk.size() - written) return false;
            written += static_cast<size_t>(n);
        }
        return true;
    } catch (...) {
        return false;
    }
}

// A chunk is a few hundred bytes; a stream that runs on past this is no chunk.
constexpr size_t kLargestState = size_t{1} << 20;

// The whole stream, then the chunk loaded as the other formats load it:
// bytes that are no chunk, a read error or an oversized stream change nothing.
bool stateLoad(const ClapPlugin* clap, const ClapIStream* stream) {
    Instance* in = instanceOf(clap);
    if (in == nullptr || stream == nullptr || stream->read == nullptr) return false;
    try {
        std::vector<uint8_t> data;
        uint8_t piece[4096];
        for (;;) {
            const int64_t n = stream->read(stream, piece, sizeof piece);
            if (n == 0) break;
            if (n < 0 || static_cast<uint64_t>(n) > sizeof piece ||
                data.size() + static_cast<size_t>(n) > kLargestState)
                return false;
            data.insert(data.end(), piece, piece + n);
        }
        if (!PluginAccess::setChunk(*in->plugin, data.data(), data.size())) return false;
        valuesChanged(*in);
        checkTail(*in);
        return true;
    } catch (...) {
        return false;
    }
}

const ClapPluginState kState{stateSave, stateLoad};

// ------------------------------------------------- latency, tail, render

uint32_t latencyGet(const ClapPlugin* clap) {
    const Instance* in = instanceOf(clap);
    return in != nullptr ? static_cast<uint32_t>(std::max(0, in->plugin->info().initialDelay)) : 0;
}

// process() also asks to be kept running only while the output is not quiet.
uint32_t tailGet(const ClapPlugin* clap) {
    Instance* in = instanceOf(clap);
    if (in == nullptr) return 0;
    const uint32_t tail = currentTail(*in);
    in->reportedTail.store(tail, std::memory_order_relaxed);
    return tail;
}

bool renderHasHardRealtimeRequirement(const ClapPlugin*) { return false; }

// Processing is the same computation in both modes: nothing depends on the
// clock, so an offline render is deterministic as it stands.
bool renderSet(const ClapPlugin* clap, int32_t mode) {
    Instance* in = instanceOf(clap);
    if (in == nullptr || (mode != kClapRenderRealtime && mode != kClapRenderOffline)) return false;
    in->renderMode = mode;
    return true;
}

const ClapPluginLatency kLatency{latencyGet};
const ClapPluginTail kTail{tailGet};
const ClapPluginRender kRender{renderHasHardRealtimeRequirement, renderSet};

// -------------------------------------------------------------- preset load

// A factory program, by the load key the preset provider gave it.
bool presetFromLocation(const ClapPlugin* clap, uint32_t kind, const char* location,
                        const char* key) {
    Instance* in = instanceOf(clap);
    if (in == nullptr) return false;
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

const void* pluginGetExtension(const ClapPlugin* clap, const char* id) {
    if (id == nullptr) return nullptr;
    // An effect without an editor offers none of the editor's extensions.
    const Instance* in = instanceOf(clap);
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

uint32_t factoryCount(const ClapPluginFactory*) { return catalog != nullptr ? 1 : 0; }

const ClapPluginDescriptor* factoryDescriptor(const ClapPluginFactory*, uint32_t index) {
    return catalog != nullptr && index == 0 ? &catalog->descriptor : nullptr;
}

const ClapPlugin* factoryCreate(const ClapPluginFactory*, const ClapHost* host, const char* id) {
    if (catalog == nullptr || id == nullptr || catalog->id != id || host == nullptr ||
        !clapVersionCompatible(host->clapVersion))
        return nullptr;
    try {
        std::unique_ptr<Plugin> plugin(catalog->factory());
        if (plugin == nullptr) return nullptr;
        auto in = std::make_unique<Instance>();
        in->host = host;
        in->numInputs = plugin->info().numInputs;
        in->numOutputs = plugin->info().numOutputs;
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
    } catch (...) {
        return nullptr;  // out of memory: the host gets no instance
    }
}

const ClapPluginFactory kPluginFactory{factoryCount, factoryDescriptor, factoryCreate};

// ---------------------------------------------------------- preset discovery

// One provider: the factory programs, inside the library itself.
struct Provider {
    ClapPresetDiscoveryProvider clap{};
    const ClapPresetDiscoveryIndexer* indexer = nullptr;
    std::vector<std::string> programs;  // learnt from an instance at init
};

// The program names come from one instance: the effect adds its programs
// when it is made.
bool providerInit(const ClapPresetDiscoveryProvider* provider) {
    auto* p = static_cast<Provider*>(provider->providerData);
    if (p->indexer == nullptr || p->indexer->declareLocation == nullptr) return false;
    try {
        const std::unique_ptr<Plugin> probe(catalog->factory());
        if (probe == nullptr) return false;
        for (int32_t i = 0; probe->preset(i) != nullptr; ++i)
            p->programs.push_back(probe->preset(i)->name);
    } catch (...) {
        return false;
    }
    const ClapPresetDiscoveryLocation location{kClapPresetIsFactoryContent,
                                               catalog->providerName.c_str(),
                                               kClapPresetLocationPlugin, nullptr};
    return p->indexer->declareLocation(p->indexer, &location);
}

void providerDestroy(const ClapPresetDiscoveryProvider* provider) {
    delete static_cast<Provider*>(provider->providerData);
}

bool providerGetMetadata(const ClapPresetDiscoveryProvider* provider, uint32_t kind, const char*,
                         const ClapPresetDiscoveryMetadataReceiver* receiver) {
    if (kind != kClapPresetLocationPlugin || receiver == nullptr ||
        receiver->beginPreset == nullptr)
        return false;
    const auto& programs = static_cast<const Provider*>(provider->providerData)->programs;
    const ClapUniversalPluginId pluginId{"clap", catalog->id.c_str()};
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
}

const void* providerGetExtension(const ClapPresetDiscoveryProvider*, const char*) {
    return nullptr;
}

uint32_t discoveryCount(const ClapPresetDiscoveryFactory*) { return catalog != nullptr ? 1 : 0; }

const ClapPresetDiscoveryProviderDescriptor* discoveryDescriptor(const ClapPresetDiscoveryFactory*,
                                                                 uint32_t index) {
    return catalog != nullptr && index == 0 ? &catalog->providerDescriptor : nullptr;
}

const ClapPresetDiscoveryProvider* discoveryCreate(const ClapPresetDiscoveryFactory*,
                                                   const ClapPresetDiscoveryIndexer* indexer,
                                                   const char* id) {
    if (catalog == nullptr || indexer == nullptr || id == nullptr || catalog->providerId != id)
        return nullptr;
    try {
        auto* p = new Provider;
        p->indexer = indexer;
        p->clap = ClapPresetDiscoveryProvider{
            &catalog->providerDescriptor, p, providerInit, providerDestroy, providerGetMetadata,
            providerGetExtension};
        return &p->clap;
    } catch (...) {
        return nullptr;
    }
}

const ClapPresetDiscoveryFactory kDiscoveryFactory{discoveryCount, discoveryDescriptor,
                                                   discoveryCreate};

}  // namespace

bool clapInit(const PluginInfo& info, PluginFactory factory) {
    if (initCount > 0) {
        ++initCount;
        return true;
    }
    try {
        std::unique_ptr<Catalog> made = describe(info, factory);
        if (made == nullptr) return false;
        catalog = made.release();
        initCount = 1;
        return true;
    } catch (...) {
        return false;
    }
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
