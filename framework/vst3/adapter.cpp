#include "framework/vst3/adapter.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/editor/loader.h"
#include "framework/plugin.h"
#include "framework/plugin_access.h"
#include "framework/vst3/utf16.h"
#include "framework/vst3/view.h"

namespace mpc {

using namespace vst3;

bool parseClassId(const char* hex, Uid& id) {
    if (hex == nullptr || std::strlen(hex) != 32) return false;
    for (int k = 0; k < 16; ++k) {
        int byte = 0;
        for (int half = 0; half < 2; ++half) {
            const char c = hex[2 * k + half];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                     : -1;
            if (digit < 0) return false;
            byte = byte * 16 + digit;
        }
        id.bytes[k] = static_cast<char>(byte);
    }
    return true;
}

namespace {

// ------------------------------------------------------------------- strings

// Bounded copy, always terminated.
void copyText(char* out, size_t capacity, const std::string& text) {
    const size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// UTF-8 to UTF-16, bounded and terminated; characters beyond the basic
// plane and broken sequences become '?'.
void copyText(TChar* out, size_t capacity, const std::string& text) {
    size_t n = 0;
    for (size_t i = 0; i < text.size() && n + 1 < capacity;) {
        const auto c = static_cast<unsigned char>(text[i]);
        const int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : -1;
        uint32_t code = extra == 0 ? c : extra == 1 ? (c & 0x1Fu) : (c & 0x0Fu);
        bool ok = extra >= 0 && i + static_cast<size_t>(extra) < text.size();
        for (int k = 1; ok && k <= extra; ++k) {
            const auto more = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
            ok = (more >> 6) == 0x2;
            code = (code << 6) | (more & 0x3Fu);
        }
        out[n++] = ok ? static_cast<TChar>(code) : u'?';
        i += ok ? static_cast<size_t>(extra) + 1 : 1;
    }
    out[n] = u'\0';
}

template <typename Interface>
bool answer(const char* interfaceId, Interface* self, void** object) {
    if (!sameUid(interfaceId, Interface::iid)) return false;
    self->addRef();
    *object = self;
    return true;
}

// ------------------------------------------------------------------ streams

std::vector<uint8_t> readStream(IBStream& stream) {
    std::vector<uint8_t> bytes;
    uint8_t piece[4096];
    while (bytes.size() < static_cast<size_t>(kMaxStateBytes)) {
        const auto want = static_cast<int32_t>(
            std::min(sizeof piece, static_cast<size_t>(kMaxStateBytes) - bytes.size()));
        int32_t got = 0;
        if (stream.read(piece, want, &got) != kResultOk || got <= 0) break;
        bytes.insert(bytes.end(), piece, piece + std::min(got, want));
        if (got < want) break;
    }
    return bytes;
}

bool writeStream(IBStream& stream, const uint8_t* bytes, size_t size) {
    size_t done = 0;
    while (done < size) {
        int32_t wrote = 0;
        const auto left = static_cast<int32_t>(std::min<size_t>(size - done, INT32_MAX));
        if (stream.write(const_cast<uint8_t*>(bytes + done), left, &wrote) != kResultOk ||
            wrote <= 0)
            return false;
        done += static_cast<size_t>(std::min(wrote, left));
    }
    return true;
}

// This format's state is the other formats' chunk and then 8 bytes of its
// own: "MPCV", u32 flags (bit 0: bypassed). Their chunk readers stop where
// the chunk says it ends, so they take these states as they are. Read from
// the end: a chunk with no extra bytes ends in a normalised value (in [0, 1];
// "MPCV" reads as about 5e13) and a zero length, so it never passes for one.
constexpr uint8_t kTrailerMagic[4] = {'M', 'P', 'C', 'V'};
constexpr size_t kTrailerSize = 8;
constexpr uint8_t kTrailerBypassed = 1;

bool bypassedInState(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < kTrailerSize) return false;
    const uint8_t* trailer = bytes.data() + bytes.size() - kTrailerSize;
    return std::memcmp(trailer, kTrailerMagic, 4) == 0 && (trailer[4] & kTrailerBypassed) != 0;
}

bool writeTrailer(IBStream& stream, bool bypassed) {
    uint8_t trailer[kTrailerSize] = {};
    std::memcpy(trailer, kTrailerMagic, sizeof kTrailerMagic);
    trailer[4] = bypassed ? kTrailerBypassed : 0;
    return writeStream(stream, trailer, kTrailerSize);
}

// ---------------------------------------------------------------- transport

HostTimeInfo hostTime(const vst3::ProcessContext* c) {
    HostTimeInfo info;
    if (c == nullptr) return info;
    const uint32_t s = c->state;
    info.valid = true;
    info.playing = (s & vst3::ProcessContext::kPlaying) != 0;
    info.recording = (s & vst3::ProcessContext::kRecording) != 0;
    info.cycleActive = (s & vst3::ProcessContext::kCycleActive) != 0;
    info.tempoValid = (s & vst3::ProcessContext::kTempoValid) != 0;
    info.ppqPositionValid = (s & vst3::ProcessContext::kProjectTimeMusicValid) != 0;
    if (info.tempoValid) info.tempo = c->tempo;
    if (info.ppqPositionValid) info.ppqPosition = c->projectTimeMusic;
    if ((s & vst3::ProcessContext::kBarPositionValid) != 0)
        info.barStartPosition = c->barPositionMusic;
    if ((s & vst3::ProcessContext::kCycleValid) != 0) {
        info.cycleStartPosition = c->cycleStartMusic;
        info.cycleEndPosition = c->cycleEndMusic;
    }
    if ((s & vst3::ProcessContext::kTimeSigValid) != 0) {
        info.timeSigNumerator = c->timeSigNumerator;
        info.timeSigDenominator = c->timeSigDenominator;
    }
    info.samplePosition = static_cast<double>(c->projectTimeSamples);
    return info;
}

// The host's context for a block the core runs whole, converted only if
// the effect reads it.
class ContextTime final : public HostTimeSource {
public:
    explicit ContextTime(const vst3::ProcessContext& record) : context(record) {}
    void read(HostTimeInfo& time) override { time = hostTime(&context); }

private:
    const vst3::ProcessContext& context;
};

// ---------------------------------------------------------- parameter queues

enum Target : int32_t { kTargetBypass = -1, kTargetProgram = -2, kTargetNone = INT32_MIN };

// One queue of the block's parameter changes, read point by point in the
// host's order. Offsets are made non-decreasing (a point before the previous
// one counts as at it) and kept inside [0, frames], frames meaning "after the
// block".
struct Cursor {
    IParamValueQueue* queue;
    int32_t target;  // parameter index, or a Target
    int32_t count;
    int32_t next;  // index of the point in `offset`/`value`; count when done
    int32_t offset;
    double value;
};

constexpr int32_t kMaxQueues = 64;  // more queues than that are not read

// The block's parameter changes as the core's block events: parameters at
// their offsets, a program as one change per parameter at its offset; both
// within a window of the block (the part between two bypass switches),
// offsets relative to the window's start. Bypass switches, which the
// adapter itself applies, are read apart.
//
// One reader per instance, started again by each block: its cursors stay
// where the cache keeps them, instead of a fresh stack frame of them per call.
class QueueEvents final : public BlockEvents {
public:
    explicit QueueEvents(const Plugin& effect) : plugin(effect) {}

    // [audio-thread] Reads the block's queues from the start.
    void startBlock(IParameterChanges* changes, int32_t blockFrames) {
        frames = blockFrames;
        windowStart = 0;
        windowEnd = blockFrames;
        count = 0;
        expanding = nullptr;
        preset = nullptr;
        expanded = 0;
        hasProgram = false;
        if (changes == nullptr) return;
        const int32_t queues = changes->getParameterCount();
        const int32_t parameters = plugin.numParameters();
        for (int32_t q = 0; q < queues && count < kMaxQueues; ++q) {
            IParamValueQueue* queue = changes->getParameterData(q);
            if (queue == nullptr) continue;
            const ParamId id = queue->getParameterId();
            const int32_t target = id < static_cast<ParamId>(parameters) ? static_cast<int32_t>(id)
                                   : id == kBypassId                     ? kTargetBypass
                                   : id == kProgramId                    ? kTargetProgram
                                                                         : kTargetNone;
            if (target == kTargetNone) continue;
            Cursor& c = cursors[count];
            c = Cursor{queue, target, queue->getPointCount(), 0, 0, 0.0};
            if (!load(c, 0)) continue;
            hasProgram = hasProgram || target == kTargetProgram;
            ++count;
        }
    }

    // [audio-thread] Events from now on: points before `end` (the last
    // window: all), offsets counted from `start`.
    void window(int32_t start, int32_t end) {
        windowStart = start;
        windowEnd = end;
    }

    // [audio-thread] The first bypass switch after `position`; `frames` if none.
    int32_t nextBypassAfter(int32_t position) const {
        int32_t next = frames;
        for (int32_t q = 0; q < count; ++q) {
            const Cursor& c = cursors[q];
            if (c.target == kTargetBypass && c.next < c.count && c.offset > position)
                next = std::min(next, c.offset);
        }
        return next;
    }

    // [audio-thread] The last bypass value at or before `position`, if any.
    bool bypassAt(int32_t position, bool& bypass) {
        bool found = false;
        for (int32_t q = 0; q < count; ++q) {
            Cursor& c = cursors[q];
            while (c.target == kTargetBypass && c.next < c.count && c.offset <= position) {
                bypass = c.value >= 0.5;
                found = true;
                load(c, c.next + 1);
            }
        }
        return found;
    }

    bool next(BlockEvent& event) override {
        if (expanding == nullptr) {
            Cursor* first = nullptr;
            for (int32_t q = 0; q < count; ++q) {
                Cursor& c = cursors[q];
                const bool waiting = c.target != kTargetBypass && c.next < c.count &&
                                     (windowEnd == frames || c.offset < windowEnd);
                if (waiting && (first == nullptr || c.offset < first->offset)) first = &c;
            }
            if (first == nullptr) return false;
            if (first->target == kTargetProgram) {
                expanding = first;
                preset = plugin.preset(programIndex(plugin, first->value));
                expanded = 0;
            } else {
                event = BlockEvent{};
                event.kind = BlockEvent::Kind::Normalized;
                event.offset = first->offset - windowStart;
                event.parameter = first->target;
                event.value = static_cast<float>(first->value);
                load(*first, first->next + 1);
                return true;
            }
        }
        // A program: its value for each parameter, then the next point.
        if (preset != nullptr && expanded < static_cast<int32_t>(preset->values.size()) &&
            expanded < plugin.numParameters()) {
            event = BlockEvent{};
            event.kind = BlockEvent::Kind::Plain;
            event.offset = expanding->offset - windowStart;
            event.parameter = expanded;
            event.value = preset->values[static_cast<size_t>(expanded)];
            ++expanded;
            return true;
        }
        load(*expanding, expanding->next + 1);
        expanding = nullptr;
        return next(event);
    }

    bool hasProgram = false;

    // [audio-thread] No queue with a point: nothing to hand out or to split at.
    bool empty() const { return count == 0; }

    // The program a normalised value of the program-change parameter names.
    static int32_t programIndex(const Plugin& plugin, double normalized) {
        const int32_t last = plugin.programCount() - 1;
        const double v = std::isnan(normalized) ? 0.0 : std::min(std::max(normalized, 0.0), 1.0);
        return static_cast<int32_t>(std::lround(v * last));
    }

private:
    // Reads point `index` (skipping points the host cannot give); false once
    // none is left.
    bool load(Cursor& c, int32_t index) {
        const int32_t floor = c.offset;
        for (; index < c.count; ++index) {
            int32_t offset = 0;
            ParamValue value = 0.0;
            if (c.queue->getPoint(index, offset, value) != kResultOk) continue;
            c.next = index;
            c.offset = std::min(std::max(offset, floor), frames);
            c.value = value;
            return true;
        }
        c.next = c.count;
        return false;
    }

    const Plugin& plugin;
    int32_t frames = 0;
    int32_t windowStart = 0;
    int32_t windowEnd = 0;
    Cursor cursors[kMaxQueues];
    int32_t count = 0;
    Cursor* expanding = nullptr;  // a program being handed out
    const Preset* preset = nullptr;
    int32_t expanded = 0;
};

// ------------------------------------------------------------------ instance

class Instance final : public IComponent,
                       public IAudioProcessor,
                       public IEditController,
                       public IUnitInfo,
                       public IProcessContextRequirements {
public:
    Instance(std::unique_ptr<Plugin> made, PluginFactory maker)
        : plugin(std::move(made)),
          factory(maker),
          numParameters(plugin->numParameters()),
          controls(static_cast<size_t>(numParameters)) {
        for (int32_t i = 0; i < numParameters; ++i) showPlain(i, plugin->plainValue(i));
        fadeLength = fadeFrames(PluginAccess::sampleRate(*plugin));
        linkEditor();
    }

    // ---------------------------------------------------------- FUnknown
    Result queryInterface(const char* interfaceId, void** object) override {
        if (object == nullptr) return kInvalidArgument;
        *object = nullptr;
        if (interfaceId == nullptr) return kNoInterface;
        if (sameUid(interfaceId, FUnknown::iid) || sameUid(interfaceId, IPluginBase::iid)) {
            addRef();
            *object = static_cast<IComponent*>(this);
            return kResultOk;
        }
        if (answer<IComponent>(interfaceId, this, object) ||
            answer<IAudioProcessor>(interfaceId, this, object) ||
            answer<IEditController>(interfaceId, this, object) ||
            answer<IUnitInfo>(interfaceId, this, object) ||
            answer<IProcessContextRequirements>(interfaceId, this, object))
            return kResultOk;
        return kNoInterface;
    }
    uint32_t addRef() override { return references.fetch_add(1, std::memory_order_relaxed) + 1; }
    uint32_t release() override {
        const uint32_t left = references.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }

    // ------------------------------------------------------- IPluginBase
    Result initialize(FUnknown*) override { return kResultOk; }
    Result terminate() override {
        setComponentHandler(nullptr);
        return kResultOk;
    }

    // -------------------------------------------------------- IComponent
    // The object is its own controller: there is no controller class.
    Result getControllerClassId(char*) override { return kResultFalse; }
    Result setIoMode(int32_t) override { return kResultOk; }
    int32_t getBusCount(int32_t type, int32_t) override { return type == kAudio ? 1 : 0; }
    Result getBusInfo(int32_t type, int32_t direction, int32_t index, BusInfo& bus) override {
        if (type != kAudio || index != 0 || (direction != kInput && direction != kOutput))
            return kInvalidArgument;
        std::memset(&bus, 0, sizeof bus);
        bus.mediaType = kAudio;
        bus.direction = direction;
        bus.channelCount =
            direction == kInput ? plugin->info().numInputs : plugin->info().numOutputs;
        copyText(bus.name, 128, direction == kInput ? "Input" : "Output");
        bus.busType = kMainBus;
        bus.flags = kBusDefaultActive;
        return kResultOk;
    }
    Result getRoutingInfo(RoutingInfo&, RoutingInfo&) override { return kNotImplemented; }
    Result activateBus(int32_t type, int32_t direction, int32_t index, TBool) override {
        return type == kAudio && index == 0 && (direction == kInput || direction == kOutput)
                   ? kResultOk
                   : kInvalidArgument;
    }
    // [main-thread & !active] Switching on prepares and resets, as a VST 2.x resume.
    Result setActive(TBool state) override {
        if (state != 0) {
            PluginAccess::activate(*plugin);
            fadePosition = bypassed.load(std::memory_order_relaxed) ? fadeLength : 0;
        }
        return kResultOk;
    }
    // [main-thread] The state chunk of the other formats and the bypass,
    // both ways. Loading moves the controller's bypass along with the
    // processor's: hosts tell a controller of the component's state through
    // setComponentState or setState, and this object is both.
    Result setState(IBStream* state) override {
        if (state == nullptr) return kInvalidArgument;
        try {
            const std::vector<uint8_t> bytes = readStream(*state);
            if (!PluginAccess::setChunk(*plugin, bytes.data(), bytes.size())) return kResultFalse;
            const bool bypass = bypassedInState(bytes);
            bypassed.store(bypass, std::memory_order_relaxed);
            bypassControl.store(bypass, std::memory_order_relaxed);
            return kResultOk;
        } catch (...) {
            return kOutOfMemory;
        }
    }
    Result getState(IBStream* state) override {
        if (state == nullptr) return kInvalidArgument;
        try {
            const std::vector<uint8_t>& chunk = PluginAccess::getChunk(*plugin);
            const bool written = writeStream(*state, chunk.data(), chunk.size()) &&
                                 writeTrailer(*state, bypassed.load(std::memory_order_relaxed));
            return written ? kResultOk : kResultFalse;
        } catch (...) {
            return kOutOfMemory;
        }
    }

    // --------------------------------------------------- IAudioProcessor
    // Stereo in, stereo out and nothing else; the refused offer leaves it so.
    Result setBusArrangements(SpeakerArrangement* inputs, int32_t numInputs,
                              SpeakerArrangement* outputs, int32_t numOutputs) override {
        const bool stereo = numInputs == 1 && numOutputs == 1 && inputs != nullptr &&
                            outputs != nullptr && inputs[0] == kStereo && outputs[0] == kStereo;
        return stereo ? kResultTrue : kResultFalse;
    }
    Result getBusArrangement(int32_t direction, int32_t index,
                             SpeakerArrangement& arrangement) override {
        if (index != 0 || (direction != kInput && direction != kOutput)) return kInvalidArgument;
        arrangement = kStereo;
        return kResultOk;
    }
    Result canProcessSampleSize(int32_t size) override {
        return size == kSample32 ? kResultTrue : kResultFalse;
    }
    uint32_t getLatencySamples() override {
        return static_cast<uint32_t>(plugin->info().initialDelay);
    }
    // The effect's tail for its current values: kInfiniteTail (the same
    // number) where it rings for good. The format has no way to tell the host
    // that it changed (kLatencyChanged would have the host deactivate the
    // plug-in and ask for the latency); hosts ask again when they set up.
    uint32_t getTailSamples() override { return PluginAccess::tailSamples(*plugin); }
    // [main-thread & !active] Allocates nothing: the largest block a host
    // announces may be far more than it will ever send.
    Result setupProcessing(ProcessSetup& setup) override {
        if (setup.symbolicSampleSize != kSample32) return kResultFalse;
        if (!PluginAccess::setSampleRate(*plugin, setup.sampleRate)) return kInvalidArgument;
        if (setup.maxSamplesPerBlock > 0)
            PluginAccess::setMaxBlockSize(*plugin, setup.maxSamplesPerBlock);
        fadeLength = fadeFrames(setup.sampleRate);
        fadePosition = std::min(fadePosition, fadeLength);
        return kResultOk;
    }
    Result setProcessing(TBool) override { return kResultOk; }

    // [audio-thread] The block, its parameter changes applied at their
    // offsets by the core's block splitting; split here too where bypass
    // switches, which the crossfade needs to know.
    Result process(ProcessData& data) override {
        try {
            const int32_t frames = std::max(data.numSamples, 0);
            QueueEvents& events = queueEvents;
            events.startBlock(data.inputParameterChanges, frames);
            if (events.hasProgram)
                PluginAccess::requestReset(*plugin);  // as a VST 2.x program change
            float** in = channels(data.inputs, data.numInputs, plugin->info().numInputs);
            float** out = channels(data.outputs, data.numOutputs, plugin->info().numOutputs);
            if (frames == 0 || out == nullptr || data.symbolicSampleSize != kSample32) {
                flush(events);  // values only
                reportProgramValues(data, events.hasProgram);
                return data.symbolicSampleSize == kSample32 ? kResultOk : kInvalidArgument;
            }
            bool passedInput = true;  // the whole block is the input, exactly
            if (events.empty() && !events.hasProgram && data.processContext != nullptr &&
                !bypassed.load(std::memory_order_relaxed) && fadePosition == 0) {
                // The usual block: one call of the core, and the context
                // neither compared nor converted unless the effect reads it.
                ContextTime time(*data.processContext);
                PluginAccess::processBlock(*plugin, AudioBlock{in, out, frames}, time);
                data.outputs[0].silenceFlags = 0;
                return kResultOk;
            }
            const HostTimeInfo& start = timeOf(data.processContext);
            if (events.empty()) {
                passedInput =
                    bypassed.load(std::memory_order_relaxed) && fadePosition == fadeLength;
                runPart(in, out, 0, frames, start, events);
            } else {
                HostTimeInfo time = start;
                const double rate = PluginAccess::sampleRate(*plugin);
                int32_t done = 0;
                while (done < frames) {
                    bool bypass = bypassed.load(std::memory_order_relaxed);
                    if (events.bypassAt(done, bypass))
                        bypassed.store(bypass, std::memory_order_relaxed);
                    passedInput = passedInput && bypass && fadePosition == fadeLength;
                    const int32_t end = events.nextBypassAfter(done);
                    runPart(in, out, done, end - done, time, events);
                    if (end < frames) advanceTime(time, end - done, rate);
                    done = end;
                }
            }
            bool bypass = bypassed.load(std::memory_order_relaxed);
            if (events.bypassAt(frames, bypass)) bypassed.store(bypass, std::memory_order_relaxed);
            data.outputs[0].silenceFlags = passedInput ? inputSilence(data, in) : 0;
            reportProgramValues(data, events.hasProgram);
        } catch (...) {
            return kInternalError;  // nothing crosses into the host
        }
        return kResultOk;
    }

    // ------------------------------------- IProcessContextRequirements
    uint32_t getProcessContextRequirements() override {
        return kNeedProjectTimeMusic | kNeedBarPositionMusic | kNeedCycleMusic | kNeedTempo |
               kNeedTimeSignature | kNeedTransportState;
    }

    // --------------------------------------------------- IEditController
    // The component's state moves the controller's values along: read in a
    // scratch instance, so any stream the host passes is understood the way
    // setState understands it.
    Result setComponentState(IBStream* state) override {
        if (state == nullptr) return kInvalidArgument;
        try {
            const std::vector<uint8_t> bytes = readStream(*state);
            std::unique_ptr<Plugin> scratch(factory());
            if (scratch == nullptr) return kInternalError;
            for (int32_t i = 0; i < numParameters; ++i)
                PluginAccess::commitNormalized(*scratch, i, static_cast<float>(control(i)));
            if (!PluginAccess::setChunk(*scratch, bytes.data(), bytes.size())) return kResultFalse;
            for (int32_t i = 0; i < numParameters; ++i)
                controls[static_cast<size_t>(i)].store(scratch->normalizedValue(i),
                                                       std::memory_order_relaxed);
            bypassControl.store(bypassedInState(bytes), std::memory_order_relaxed);
            return kResultOk;
        } catch (...) {
            return kOutOfMemory;
        }
    }
    // setState and getState serve the controller too: its state is the
    // component's, saved once more.
    int32_t getParameterCount() override { return numParameters + 2; }
    Result getParameterInfo(int32_t index, ParameterInfo& info) override {
        if (index < 0 || index >= numParameters + 2) return kInvalidArgument;
        std::memset(&info, 0, sizeof info);
        info.unitId = kRootUnitId;
        if (index < numParameters) {
            const Parameter& p = plugin->parameter(index);
            info.id = static_cast<ParamId>(index);
            copyText(info.title, 128, p.name);
            copyText(info.shortTitle, 128, p.name);
            copyText(info.units, 128, p.shownUnit());
            info.stepCount = stepCount(p);
            info.defaultNormalizedValue = p.toNormalizedPrecise(p.defaultValue);
            info.flags = (p.automatable ? ParameterInfo::kCanAutomate : 0) |
                         (p.type == ParamType::Choice ? ParameterInfo::kIsList : 0);
        } else if (index == numParameters) {
            info.id = kBypassId;
            copyText(info.title, 128, "Bypass");
            copyText(info.shortTitle, 128, "Bypass");
            info.stepCount = 1;
            info.flags = ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass;
        } else {
            info.id = kProgramId;
            copyText(info.title, 128, "Program");
            copyText(info.shortTitle, 128, "Program");
            info.stepCount = plugin->programCount() - 1;
            info.flags = ParameterInfo::kIsProgramChange | ParameterInfo::kIsList;
        }
        return kResultOk;
    }
    Result getParamStringByValue(ParamId id, ParamValue normalized, TChar* string) override {
        if (string == nullptr) return kInvalidArgument;
        try {
            std::string text;
            if (id < static_cast<ParamId>(numParameters))
                text = PluginAccess::valueText(
                    *plugin, static_cast<int32_t>(id),
                    plugin->parameter(static_cast<int32_t>(id)).toPlainPrecise(normalized));
            else if (id == kBypassId)
                text = normalized >= 0.5 ? "On" : "Off";
            else if (id == kProgramId)
                text = plugin->programName(programFor(normalized));
            else
                return kInvalidArgument;
            copyText(string, 128, text);
            return kResultOk;
        } catch (...) {
            return kOutOfMemory;
        }
    }
    Result getParamValueByString(ParamId id, TChar* string, ParamValue& normalized) override {
        if (string == nullptr) return kInvalidArgument;
        try {
            const std::string text = fromUtf16(string, 128);
            if (id < static_cast<ParamId>(numParameters)) {
                float plain = 0.0f;
                if (!PluginAccess::parsePlainText(*plugin, static_cast<int32_t>(id), text.c_str(),
                                                  plain))
                    return kResultFalse;
                normalized = plugin->parameter(static_cast<int32_t>(id)).toNormalizedPrecise(plain);
                return kResultOk;
            }
            if (id == kBypassId) {
                if (text != "On" && text != "Off") return kResultFalse;
                normalized = text == "On" ? 1.0 : 0.0;
                return kResultOk;
            }
            if (id == kProgramId) {
                for (int32_t k = 0; k < plugin->programCount(); ++k)
                    if (text == plugin->programName(k)) {
                        normalized = programValue(k);
                        return kResultOk;
                    }
                return kResultFalse;
            }
            return kInvalidArgument;
        } catch (...) {
            return kOutOfMemory;
        }
    }
    ParamValue normalizedParamToPlain(ParamId id, ParamValue normalized) override {
        if (id < static_cast<ParamId>(numParameters))
            return plugin->parameter(static_cast<int32_t>(id)).toPlainPrecise(normalized);
        if (id == kBypassId) return normalized >= 0.5 ? 1.0 : 0.0;
        if (id == kProgramId) return programFor(normalized);
        return normalized;
    }
    ParamValue plainParamToNormalized(ParamId id, ParamValue plain) override {
        if (id < static_cast<ParamId>(numParameters))
            return plugin->parameter(static_cast<int32_t>(id)).toNormalizedPrecise(plain);
        if (id == kBypassId) return plain >= 0.5 ? 1.0 : 0.0;
        if (id == kProgramId)
            return std::isnan(plain) ? 0.0
                                     : programValue(static_cast<int32_t>(
                                           std::lround(std::min(std::max(plain, 0.0), 1e6))));
        return plain;
    }
    // [main-thread] What the controller shows; the sound follows the values
    // the host sends to process().
    ParamValue getParamNormalized(ParamId id) override {
        if (id < static_cast<ParamId>(numParameters)) return control(static_cast<int32_t>(id));
        if (id == kBypassId) return bypassControl.load(std::memory_order_relaxed) ? 1.0 : 0.0;
        if (id == kProgramId) return programValue(programControl.load(std::memory_order_relaxed));
        return 0.0;
    }
    // [main-thread] Selecting a program sets the controller's values to the
    // program's; the host sends the program change to process() too, where
    // the sound takes it and the new values go back to the host. (No
    // restartComponent here: Ardour 7 selects a program holding the lock its
    // restartComponent takes, and would wait for itself.)
    Result setParamNormalized(ParamId id, ParamValue normalized) override {
        const float value = clampUnit(static_cast<float>(normalized));
        if (id < static_cast<ParamId>(numParameters)) {
            // Kept as the host gave it, so that it reads back as the same number.
            controls[id].store(
                std::isnan(normalized) ? 0.0 : std::min(std::max(normalized, 0.0), 1.0),
                std::memory_order_relaxed);
        } else if (id == kBypassId) {
            bypassControl.store(value >= 0.5f, std::memory_order_relaxed);
        } else if (id == kProgramId) {
            const int32_t program = programFor(value);
            const Preset* preset = plugin->preset(program);
            programControl.store(program, std::memory_order_relaxed);
            if (preset != nullptr)
                for (int32_t i = 0;
                     i < numParameters && i < static_cast<int32_t>(preset->values.size()); ++i)
                    showPlain(i, preset->values[static_cast<size_t>(i)]);
        } else {
            return kInvalidArgument;
        }
        return kResultOk;
    }
    Result setComponentHandler(IComponentHandler* newHandler) override {
        if (newHandler == handler) return kResultOk;
        if (newHandler != nullptr) newHandler->addRef();
        if (handler != nullptr) handler->release();
        handler = newHandler;
        return kResultOk;
    }
    // [main-thread] The effect's editor, when its module loads and a
    // display is named; null otherwise, and nothing else changes.
    IPlugView* createView(const char* name) override {
        if (name == nullptr || std::strcmp(name, kEditorViewType) != 0) return nullptr;
        const mpc_editor_api* api = editorFor(*plugin);
        return api != nullptr
                   ? makeEditorView(*api, editorLink, static_cast<IEditController*>(this))
                   : nullptr;
    }

    // -------------------------------------------------------- IUnitInfo
    int32_t getUnitCount() override { return 1; }
    Result getUnitInfo(int32_t index, UnitInfo& info) override {
        if (index != 0) return kInvalidArgument;
        std::memset(&info, 0, sizeof info);
        info.id = kRootUnitId;
        info.parentUnitId = kNoParentUnitId;
        copyText(info.name, 128, plugin->info().effectName);
        info.programListId = kFactoryProgramList;
        return kResultOk;
    }
    int32_t getProgramListCount() override { return 1; }
    Result getProgramListInfo(int32_t index, ProgramListInfo& info) override {
        if (index != 0) return kInvalidArgument;
        std::memset(&info, 0, sizeof info);
        info.id = kFactoryProgramList;
        copyText(info.name, 128, "Factory Programs");
        info.programCount = plugin->programCount();
        return kResultOk;
    }
    Result getProgramName(ProgramListId list, int32_t program, TChar* name) override {
        const char* text = plugin->programName(program);
        if (list != kFactoryProgramList || text == nullptr || name == nullptr)
            return kInvalidArgument;
        copyText(name, 128, text);
        return kResultOk;
    }
    Result getProgramInfo(ProgramListId, int32_t, const char*, TChar*) override {
        return kResultFalse;
    }
    Result hasProgramPitchNames(ProgramListId, int32_t) override { return kResultFalse; }
    Result getProgramPitchName(ProgramListId, int32_t, int16_t, TChar*) override {
        return kResultFalse;
    }
    UnitId getSelectedUnit() override { return kRootUnitId; }
    Result selectUnit(UnitId unit) override {
        return unit == kRootUnitId ? kResultOk : kInvalidArgument;
    }
    Result getUnitByBus(int32_t, int32_t, int32_t, int32_t, UnitId& unit) override {
        unit = kRootUnitId;
        return kResultOk;
    }
    Result setUnitProgramData(int32_t, int32_t, IBStream*) override { return kNotImplemented; }

private:
    ~Instance() { setComponentHandler(nullptr); }

    static int32_t stepCount(const Parameter& p) {
        switch (p.type) {
            case ParamType::Choice: return std::max(static_cast<int32_t>(p.choices.size()) - 1, 0);
            case ParamType::Bool: return 1;
            case ParamType::Int: return static_cast<int32_t>(std::fabs(p.maxValue - p.minValue));
            case ParamType::Float:
            default: return 0;
        }
    }

    int32_t programFor(double normalized) const {
        return QueueEvents::programIndex(*plugin, normalized);
    }
    double programValue(int32_t program) const {
        const int32_t last = plugin->programCount() - 1;
        return last > 0 ? static_cast<double>(std::min(std::max(program, 0), last)) / last : 0.0;
    }
    double control(int32_t index) const {
        return controls[static_cast<size_t>(index)].load(std::memory_order_relaxed);
    }
    // [main-thread] The controller shows this plain value of parameter `index`.
    void showPlain(int32_t index, float plain) {
        controls[static_cast<size_t>(index)].store(
            plugin->parameter(index).toNormalizedPrecise(plain), std::memory_order_relaxed);
    }

    static int32_t fadeFrames(double rate) {
        return std::max(1, static_cast<int32_t>(std::lround(rate * kBypassFadeSeconds)));
    }

    // The output's silence flags when it is the input: the input's, or all
    // channels silent when the host gave no input.
    uint64_t inputSilence(const ProcessData& data, float** in) const {
        const int32_t channels = plugin->info().numOutputs;
        const uint64_t all = channels >= 64 ? ~uint64_t{0} : (uint64_t{1} << channels) - 1;
        return in == nullptr ? all : data.inputs[0].silenceFlags & all;
    }

    // The host's channel pointers of bus 0, when it has the effect's count.
    static float** channels(AudioBusBuffers* buses, int32_t count, int32_t needed) {
        if (buses == nullptr || count < 1 || buses[0].numChannels < needed) return nullptr;
        float** c = buses[0].channelBuffers32;
        if (c == nullptr) return nullptr;
        for (int32_t k = 0; k < needed; ++k)
            if (c[k] == nullptr) return nullptr;
        return c;
    }

    // [audio-thread] Takes the host's record word by word into lastContext;
    // false when it held those bytes already. Inline, since while the
    // transport rolls the third word, the sample position, differs at once
    // and a call of memcmp costs more than the whole pass; and by words, since
    // a host has just written the record field by field, and wider reads of
    // it would wait for those stores.
    bool takeContext(const vst3::ProcessContext& context) {
        constexpr size_t kWords = sizeof(vst3::ProcessContext) / sizeof(uint64_t);
        static_assert(kWords * sizeof(uint64_t) == sizeof(vst3::ProcessContext));
        bool changed = false;
        for (size_t w = 0; w < kWords; ++w) {
            uint64_t word = 0;
            std::memcpy(&word, reinterpret_cast<const char*>(&context) + w * sizeof word,
                        sizeof word);
            if (word != lastContext[w]) {
                lastContext[w] = word;
                changed = true;
            }
        }
        return changed;
    }

    // [audio-thread] The host's context as the core's transport reading,
    // converted again only when the host's record is not the last one's bytes.
    const HostTimeInfo& timeOf(const vst3::ProcessContext* context) {
        static const HostTimeInfo kNoContext{};
        if (context == nullptr) return kNoContext;
        if (takeContext(*context) || !contextSeen) {
            contextTime = hostTime(context);
            contextSeen = true;
        }
        return contextTime;
    }

    // [audio-thread] A block without audio: every change at once.
    void flush(QueueEvents& events) {
        bool bypass = bypassed.load(std::memory_order_relaxed);
        if (events.bypassAt(INT32_MAX, bypass)) bypassed.store(bypass, std::memory_order_relaxed);
        BlockEvent event;
        while (events.next(event)) {
            if (event.kind == BlockEvent::Kind::Normalized)
                PluginAccess::commitNormalized(*plugin, event.parameter, event.value);
            else
                PluginAccess::setParameterPlain(*plugin, event.parameter, event.value);
        }
    }

    // [audio-thread] After a block that applied a program: every parameter's
    // value as the block left it, so the host shows (and saves) what sounds.
    void reportProgramValues(ProcessData& data, bool programApplied) {
        if (!programApplied || data.outputParameterChanges == nullptr) return;
        const int32_t at = std::max(data.numSamples - 1, 0);
        for (int32_t i = 0; i < numParameters; ++i) {
            int32_t index = 0;
            const ParamId id = static_cast<ParamId>(i);
            if (IParamValueQueue* queue = data.outputParameterChanges->addParameterData(id, index))
                queue->addPoint(at, plugin->normalizedValue(i), index);
        }
    }

    // [audio-thread] Frames [start, start + frames) of the block. Unless
    // bypass is off and no fade runs, the input is kept first: hosts may
    // process in place.
    void runPart(float** in, float** out, int32_t start, int32_t frames,
                 const HostTimeInfo& startTime, QueueEvents& events) {
        const HostTimeInfo* time = &startTime;
        HostTimeInfo moved;  // copied only when the part has pieces
        while (frames > 0) {
            const bool bypass = bypassed.load(std::memory_order_relaxed);
            const bool plain = !bypass && fadePosition == 0;
            const int32_t piece = plain ? frames : std::min(frames, kDryFrames);
            float* keep[2] = {dry.data(), dry.data() + kDryFrames};
            if (!plain)
                for (int c = 0; c < 2; ++c) {
                    if (in != nullptr)
                        std::memcpy(keep[c], in[c] + start,
                                    sizeof(float) * static_cast<size_t>(piece));
                    else
                        std::memset(keep[c], 0, sizeof(float) * static_cast<size_t>(piece));
                }
            float* inPart[2] = {in != nullptr ? in[0] + start : nullptr,
                                in != nullptr ? in[1] + start : nullptr};
            float* outPart[2] = {out[0] + start, out[1] + start};
            events.window(start, start + piece);
            PluginAccess::processBlock(*plugin,
                                       AudioBlock{in != nullptr ? inPart : nullptr, outPart, piece},
                                       *time, events.empty() ? nullptr : &events);
            if (!plain) crossfade(outPart, keep, piece, bypass);
            start += piece;
            frames -= piece;
            if (frames > 0) {
                if (time != &moved) moved = *time;
                time = &moved;
                advanceTime(moved, piece, PluginAccess::sampleRate(*plugin));
            }
        }
    }

    // Linear crossfade from the effect (position 0) to the input (fadeLength).
    void crossfade(float* const* out, float* const* input, int32_t frames, bool bypass) {
        const float step = 1.0f / static_cast<float>(fadeLength);
        for (int32_t i = 0; i < frames; ++i) {
            fadePosition += bypass ? (fadePosition < fadeLength) : -(fadePosition > 0);
            for (int c = 0; c < 2; ++c) {
                float& y = out[c][i];
                const float x = input[c][i];
                if (fadePosition == fadeLength) {
                    y = x;
                } else if (fadePosition != 0) {
                    const float g = static_cast<float>(fadePosition) * step;
                    y = y * (1.0f - g) + x * g;
                }
            }
        }
    }

    // The editor's edits are the host's edits: the controller's value, then
    // beginEdit/performEdit/endEdit, which the host records and sends to
    // process(). Indices the editor has no business with are ignored.
    void linkEditor() {
        editorLink.abi_version = MPC_EDITOR_ABI_VERSION;
        editorLink.context = this;
        editorLink.has_bypass = 1;
        editorLink.get_value = [](void* c, int32_t index) {
            Instance& self = *static_cast<Instance*>(c);
            const ParamId id = self.editorParam(index);
            return id == kProgramId ? 0.0f : static_cast<float>(self.getParamNormalized(id));
        };
        editorLink.begin_edit = [](void* c, int32_t index) {
            static_cast<Instance*>(c)->edit(
                index, [](IComponentHandler& h, ParamId id) { h.beginEdit(id); });
        };
        editorLink.set_value = [](void* c, int32_t index, float value) {
            Instance& self = *static_cast<Instance*>(c);
            const ParamId id = self.editorParam(index);
            if (id == kProgramId) return;
            self.setParamNormalized(id, value);
            if (self.handler != nullptr) self.handler->performEdit(id, self.getParamNormalized(id));
        };
        editorLink.end_edit = [](void* c, int32_t index) {
            static_cast<Instance*>(c)->edit(
                index, [](IComponentHandler& h, ParamId id) { h.endEdit(id); });
        };
        editorLink.get_program = [](void* c) {
            return static_cast<Instance*>(c)->programControl.load(std::memory_order_relaxed);
        };
        editorLink.set_program = [](void* c, int32_t program) {
            Instance& self = *static_cast<Instance*>(c);
            if (program < 0 || program >= self.plugin->programCount()) return;
            const ParamValue value = self.programValue(program);
            self.setParamNormalized(kProgramId, value);
            if (self.handler == nullptr) return;
            self.handler->beginEdit(kProgramId);
            self.handler->performEdit(kProgramId, value);
            self.handler->endEdit(kProgramId);
        };
        editorLink.read_display = [](void* c, float* values, int32_t capacity) {
            return values == nullptr || capacity < 1
                       ? 0
                       : PluginAccess::readDisplay(*static_cast<Instance*>(c)->plugin, values,
                                                   capacity);
        };
        editorLink.request_resize = [](void*, uint32_t, uint32_t) { return 0; };  // the view's
    }
    // The controller's ID of an editor index; kProgramId for none.
    ParamId editorParam(int32_t index) const {
        if (index == MPC_EDITOR_BYPASS) return kBypassId;
        return index >= 0 && index < numParameters ? static_cast<ParamId>(index) : kProgramId;
    }
    template <typename Call>
    void edit(int32_t index, Call call) {
        const ParamId id = editorParam(index);
        if (id != kProgramId && handler != nullptr) call(*handler, id);
    }

    std::atomic<uint32_t> references{1};
    std::unique_ptr<Plugin> plugin;
    PluginFactory factory;
    const int32_t numParameters;

    // The controller's side: what the host shows and edits.
    std::vector<std::atomic<double>> controls;  // normalised, as hosts keep them
    std::atomic<bool> bypassControl{false};
    std::atomic<int32_t> programControl{0};
    IComponentHandler* handler = nullptr;
    mpc_editor_link editorLink{};

    // The processor's side.
    std::atomic<bool> bypassed{false};  // last bypass value sent to process()
    int32_t fadeLength = 1;             // frames
    int32_t fadePosition = 0;           // 0 effect .. fadeLength input
    // The input of a part, two channels; a longer part is run in pieces.
    static constexpr int32_t kDryFrames = 1024;
    std::vector<float> dry = std::vector<float>(2 * kDryFrames);
    QueueEvents queueEvents{*plugin};
    bool contextSeen = false;
    uint64_t lastContext[sizeof(vst3::ProcessContext) / sizeof(uint64_t)] = {};
    HostTimeInfo contextTime;
};

// ------------------------------------------------------------------- factory

class Factory final : public IPluginFactory3 {
public:
    bool describe(const PluginInfo& info, PluginFactory made) {
        if (!parseClassId(info.ids.vst3ClassId, classId)) return false;
        name = info.effectName;
        vendor = info.vendorName;
        version = info.versionText;
        subCategories = vst3SubCategories(info.category);
        factory = made;
        return true;
    }

    // Lives as long as the library: counting changes nothing.
    Result queryInterface(const char* interfaceId, void** object) override {
        if (object == nullptr) return kInvalidArgument;
        *object = nullptr;
        if (interfaceId == nullptr) return kNoInterface;
        if (sameUid(interfaceId, FUnknown::iid) || sameUid(interfaceId, IPluginFactory::iid) ||
            sameUid(interfaceId, IPluginFactory2::iid) ||
            sameUid(interfaceId, IPluginFactory3::iid)) {
            *object = this;
            return kResultOk;
        }
        return kNoInterface;
    }
    uint32_t addRef() override { return 1; }
    uint32_t release() override { return 1; }

    Result getFactoryInfo(PFactoryInfo* info) override {
        if (info == nullptr) return kInvalidArgument;
        std::memset(info, 0, sizeof *info);
        copyText(info->vendor, sizeof info->vendor, vendor);
        info->flags = PFactoryInfo::kUnicode;
        return kResultOk;
    }
    int32_t countClasses() override { return 1; }
    Result getClassInfo(int32_t index, PClassInfo* info) override {
        return describeClass(index, info);
    }
    Result getClassInfo2(int32_t index, PClassInfo2* info) override {
        return describeClass(index, info);
    }
    Result getClassInfoUnicode(int32_t index, PClassInfoW* info) override {
        return describeClass(index, info);
    }
    Result setHostContext(FUnknown*) override { return kResultOk; }

    Result createInstance(const char* cid, const char* interfaceId, void** object) override {
        if (object == nullptr) return kInvalidArgument;
        *object = nullptr;
        if (cid == nullptr || interfaceId == nullptr || !sameUid(cid, classId)) return kNoInterface;
        try {
            std::unique_ptr<Plugin> made(factory());
            if (made == nullptr) return kOutOfMemory;
            auto* instance = new Instance(std::move(made), factory);
            const Result result = instance->queryInterface(interfaceId, object);
            instance->release();  // the caller's reference, if any, keeps it
            return result;
        } catch (...) {
            return kOutOfMemory;
        }
    }

private:
    // Text fields of either width, through copyText's overloads.
    template <typename Text, size_t N>
    static void fill(Text (&field)[N], const std::string& text) {
        copyText(field, N, text);
    }
    static void describeMore(PClassInfo*, const Factory&) {}
    template <typename Info>
    static void describeMore(Info* info, const Factory& self) {
        fill(info->subCategories, self.subCategories);
        fill(info->vendor, self.vendor);
        fill(info->version, self.version);
        fill(info->sdkVersion, kSdkVersionText);
    }
    template <typename Info>
    Result describeClass(int32_t index, Info* info) const {
        if (index != 0 || info == nullptr) return kInvalidArgument;
        std::memset(info, 0, sizeof *info);
        info->cid = classId;
        info->cardinality = kManyInstances;
        fill(info->category, kAudioEffectClass);
        fill(info->name, name);
        describeMore(info, *this);
        return kResultOk;
    }

    PluginFactory factory = nullptr;
    Uid classId{};
    std::string name, vendor, version, subCategories;
};

}  // namespace

IPluginFactory* vst3Factory(const PluginInfo& info, PluginFactory made) {
    static Factory factory;
    static const bool described = factory.describe(info, made);
    return described ? &factory : nullptr;
}

const char* vst3SubCategories(PluginCategory category) {
    switch (category) {
        case PluginCategory::Effect: return "Fx";
        case PluginCategory::Phaser:
        case PluginCategory::Flanger:
        case PluginCategory::Chorus: return "Fx|Modulation";
        case PluginCategory::Delay: return "Fx|Delay";
        case PluginCategory::Reverb: return "Fx|Reverb";
        case PluginCategory::Filter: return "Fx|Filter";
        case PluginCategory::Equaliser: return "Fx|EQ";
        case PluginCategory::Dynamics: return "Fx|Dynamics";
        case PluginCategory::Distortion: return "Fx|Distortion";
    }
    return "Fx";
}

}  // namespace mpc
