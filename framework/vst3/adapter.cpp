#include "framework/vst3/adapter.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/editor/loader.h"
#include "framework/guard.h"
#include "framework/plugin.h"
#include "framework/plugin_access.h"
#include "framework/state_stream.h"
#include "framework/text.h"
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

template <typename Interface>
bool answer(const char* interfaceId, Interface* self, void** object) {
    if (!sameUid(interfaceId, Interface::iid)) return false;
    self->addRef();
    *object = self;
    return true;
}

// ------------------------------------------------------------------ streams

// [main-thread] The host's stream in pieces of whatever size it gives, up to
// the one limit; false on a stream error.
bool readStream(IBStream& stream, std::vector<uint8_t>& bytes) {
    return readStateStream(bytes, [&stream](uint8_t* into, size_t capacity) -> int64_t {
        int32_t got = 0;
        if (stream.read(into, static_cast<int32_t>(capacity), &got) != kResultOk) return -1;
        return got;
    });
}

// [main-thread] false when the stream stopped taking bytes.
bool writeStream(IBStream& stream, const uint8_t* bytes, size_t size) {
    return writeStateStream(bytes, size, [&stream](const uint8_t* data, size_t left) -> int64_t {
        int32_t wrote = 0;
        const auto piece = static_cast<int32_t>(std::min<size_t>(left, INT32_MAX));
        if (stream.write(const_cast<uint8_t*>(data), piece, &wrote) != kResultOk) return -1;
        return wrote;
    });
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
    // [main-thread]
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

// ---------------------------------------------------------------------- MIDI

constexpr int32_t kMidiChannels = 16;
// Controllers 0..127, then channel pressure and pitch bend, per channel.
constexpr int32_t kMidiControllers = 130;
constexpr ParamId kMidiControllerBase = 0x20000;

uint8_t midiByte(double unit) {
    const double v = std::isnan(unit) ? 0.0 : std::min(std::max(unit, 0.0), 1.0);
    return static_cast<uint8_t>(std::lround(v * 127.0));
}

// [audio-thread] A host's event as the MIDI message it stands for; false for
// events that are none (data, expressions) or out of MIDI's ranges. A
// note-on keeps a velocity of at least 1: 0 would make it a note-off.
bool midiFromEvent(const Event& e, uint8_t (&bytes)[3]) {
    // Status `status` on `channel`, then two data bytes.
    const auto message = [&bytes](int status, int32_t channel, int32_t first, uint8_t second) {
        if (channel < 0 || channel >= kMidiChannels || first < 0 || first > 127) return false;
        bytes[0] = static_cast<uint8_t>(status | channel);
        bytes[1] = static_cast<uint8_t>(first);
        bytes[2] = second & 0x7F;
        return true;
    };
    switch (e.type) {
        case Event::kNoteOnEvent:
            return message(0x90, e.noteOn.channel, e.noteOn.pitch,
                           std::max<uint8_t>(midiByte(e.noteOn.velocity), 1));
        case Event::kNoteOffEvent:
            return message(0x80, e.noteOff.channel, e.noteOff.pitch, midiByte(e.noteOff.velocity));
        case Event::kPolyPressureEvent:
            return message(0xA0, e.polyPressure.channel, e.polyPressure.pitch,
                           midiByte(e.polyPressure.pressure));
        case Event::kLegacyMidiCcOutEvent: {
            const LegacyMidiCcOutEvent& cc = e.midiCcOut;
            const auto value = static_cast<uint8_t>(cc.value & 0x7F);
            const auto value2 = static_cast<uint8_t>(cc.value2 & 0x7F);
            switch (cc.controlNumber) {
                case kCtrlAfterTouch: return message(0xD0, cc.channel, value, 0);
                case kCtrlPitchBend: return message(0xE0, cc.channel, value, value2);
                case kCtrlProgramChange: return message(0xC0, cc.channel, value, 0);
                case kCtrlPolyPressure: return message(0xA0, cc.channel, value, value2);
                default:
                    return cc.controlNumber < 128 &&
                           message(0xB0, cc.channel, cc.controlNumber, value);
            }
        }
        default: return false;
    }
}

// [audio-thread] An effect's MIDI message as the host's event, at the
// message's offset; false for messages the format has no event for
// (system messages).
bool eventFromMidi(const MidiMessage& m, Event& e) {
    e = Event{};
    e.sampleOffset = m.deltaFrames;
    const uint8_t status = m.data[0] & 0xF0;
    const auto channel = static_cast<int16_t>(m.data[0] & 0x0F);
    const uint8_t key = m.data[1] & 0x7F;
    const uint8_t value = m.data[2] & 0x7F;
    const auto unit = [](uint8_t v) { return static_cast<float>(v) / 127.0f; };
    const auto legacy = [&](uint8_t number, uint8_t first, uint8_t second) {
        e.type = Event::kLegacyMidiCcOutEvent;
        e.midiCcOut = LegacyMidiCcOutEvent{number, static_cast<int8_t>(channel),
                                           static_cast<int8_t>(first), static_cast<int8_t>(second)};
        return true;
    };
    switch (status) {
        case 0x90:
            if (value != 0) {
                e.type = Event::kNoteOnEvent;
                e.noteOn = NoteOnEvent{channel, key, 0.0f, unit(value), 0, -1};
                return true;
            }
            [[fallthrough]];  // a note-on of velocity 0 is a note-off
        case 0x80:
            e.type = Event::kNoteOffEvent;
            e.noteOff = NoteOffEvent{channel, key, unit(value), -1, 0.0f};
            return true;
        case 0xA0:
            e.type = Event::kPolyPressureEvent;
            e.polyPressure = PolyPressureEvent{channel, key, unit(value), -1};
            return true;
        case 0xB0: return legacy(key, value, 0);
        case 0xC0: return legacy(kCtrlProgramChange, key, 0);
        case 0xD0: return legacy(kCtrlAfterTouch, key, 0);
        case 0xE0: return legacy(kCtrlPitchBend, key, value);
        default: return false;
    }
}

// The block's incoming MIDI, read from the host's list once and handed to
// the core part by part: the adapter runs a block in several calls of the
// core where bypass switches or fades, and the core takes MIDI per call.
class BlockMidi {
public:
    // [audio-thread] Bus 0's events of the block, in offset order (stable),
    // offsets below 0 taken as 0; none unless the effect takes MIDI.
    // Then the controllers the host sent as changes of their hidden parameters.
    void read(IEventList* list, IParameterChanges* changes, int32_t frames, bool wanted) {
        count = 0;
        taken = 0;
        blockFrames = frames;
        if (!wanted) return;
        const int32_t events = list != nullptr ? list->getEventCount() : 0;
        for (int32_t k = 0; k < events; ++k) {
            Event e{};
            MidiMessage m;
            if (list->getEvent(k, e) == kResultOk && e.busIndex == 0 && midiFromEvent(e, m.data))
                add(e.sampleOffset, m);
        }
        const int32_t queues = changes != nullptr ? changes->getParameterCount() : 0;
        for (int32_t q = 0; q < queues; ++q) {
            IParamValueQueue* queue = changes->getParameterData(q);
            const ParamId id = queue != nullptr ? queue->getParameterId() : 0;
            if (id < kMidiControllerBase ||
                id - kMidiControllerBase >= static_cast<ParamId>(kMidiChannels * kMidiControllers))
                continue;
            const auto k = static_cast<int32_t>(id - kMidiControllerBase);
            for (int32_t p = 0; p < queue->getPointCount(); ++p) {
                int32_t offset = 0;
                ParamValue value = 0.0;
                if (queue->getPoint(p, offset, value) == kResultOk)
                    add(offset,
                        controllerMessage(k / kMidiControllers, k % kMidiControllers, value));
            }
        }
    }

    // [audio-thread] Queues the messages of frames [start, start + frames)
    // (the block's last part: all that are left) for the core's next call.
    void queue(Plugin& plugin, int32_t start, int32_t frames) {
        const bool last = start + frames >= blockFrames;
        for (; taken < count && (last || messages[taken].deltaFrames < start + frames); ++taken) {
            const MidiMessage& m = messages[taken];
            PluginAccess::queueMidi(plugin, std::max(m.deltaFrames - start, 0), m.data[0],
                                    m.data[1], m.data[2]);
        }
    }

private:
    // In offset order, after those at the same offset; offsets below 0 as 0.
    void add(int32_t offset, MidiMessage m) {
        if (count == kMidiQueueCapacity) return;
        m.deltaFrames = std::max(offset, 0);
        int32_t at = count++;
        for (; at > 0 && messages[at - 1].deltaFrames > m.deltaFrames; --at)
            messages[at] = messages[at - 1];
        messages[at] = m;
    }
    // Controller `controller` of `channel` at a normalised value: 7 bits, or
    // pitch bend's 14.
    static MidiMessage controllerMessage(int32_t channel, int32_t controller, double value) {
        MidiMessage m;
        const uint8_t seven = midiByte(value);
        if (controller == kCtrlPitchBend) {
            const double v = std::isnan(value) ? 0.5 : std::min(std::max(value, 0.0), 1.0);
            const auto fourteen = static_cast<int32_t>(std::lround(v * 16383.0));
            m.data[0] = static_cast<uint8_t>(0xE0 | channel);
            m.data[1] = static_cast<uint8_t>(fourteen & 0x7F);
            m.data[2] = static_cast<uint8_t>(fourteen >> 7);
        } else if (controller == kCtrlAfterTouch) {
            m.data[0] = static_cast<uint8_t>(0xD0 | channel);
            m.data[1] = seven;
        } else {
            m.data[0] = static_cast<uint8_t>(0xB0 | channel);
            m.data[1] = static_cast<uint8_t>(controller);
            m.data[2] = seven;
        }
        return m;
    }

    MidiMessage messages[kMidiQueueCapacity];
    int32_t count = 0;
    int32_t taken = 0;
    int32_t blockFrames = 0;
};

// ------------------------------------------------------------------ speakers

// [any-thread] The arrangement the plug-in proposes for `channels`: mono,
// stereo, else that many speakers from left on (mono's bit left out);
// none for no channels.
SpeakerArrangement arrangementFor(int32_t channels) {
    if (channels == 1) return kMono;
    SpeakerArrangement speakers = kEmpty;
    for (int bit = 0; bit < 64 && channels > 0; ++bit) {
        const SpeakerArrangement speaker = SpeakerArrangement{1} << bit;
        if (speaker == kSpeakerM) continue;
        speakers |= speaker;
        --channels;
    }
    return speakers;
}

// ------------------------------------------------------------------ instance

class Instance final : public IComponent,
                       public IAudioProcessor,
                       public IEditController,
                       public IUnitInfo,
                       public IProcessContextRequirements,
                       public IMidiMapping {
public:
    Instance(std::unique_ptr<Plugin> made, PluginFactory maker)
        : plugin(std::move(made)),
          factory(maker),
          numParameters(plugin->numParameters()),
          controls(static_cast<size_t>(numParameters)),
          arrangements{arrangementFor(plugin->info().numInputs),
                       arrangementFor(plugin->info().numOutputs)},
          dry(static_cast<size_t>(std::max(plugin->info().numOutputs, 0)) * kDryFrames),
          dryChannels(static_cast<size_t>(std::max(plugin->info().numOutputs, 0))),
          partChannels(static_cast<size_t>(std::max(plugin->info().numInputs, 0) +
                                           std::max(plugin->info().numOutputs, 0))) {
        for (int32_t i = 0; i < numParameters; ++i) showPlain(i, plugin->plainValue(i));
        for (size_t c = 0; c < dryChannels.size(); ++c)
            dryChannels[c] = dry.data() + c * kDryFrames;
        fadeLength = fadeFrames(PluginAccess::sampleRate(*plugin));
        contract().configure(plugin->info().effectName, "VST3");
        linkEditor();
    }

    // ---------------------------------------------------------- FUnknown
    // [any-thread]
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
            answer<IProcessContextRequirements>(interfaceId, this, object) ||
            (plugin->info().receivesMidi && answer<IMidiMapping>(interfaceId, this, object)))
            return kResultOk;
        return kNoInterface;
    }
    // [any-thread]
    uint32_t addRef() override { return references.fetch_add(1, std::memory_order_relaxed) + 1; }
    // [any-thread]
    uint32_t release() override {
        const uint32_t left = references.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }

    // ------------------------------------------------------- IPluginBase
    // [main-thread & !active]
    Result initialize(FUnknown*) override { return kResultOk; }
    // [main-thread & !active] A host that ends an active instance has it
    // switched off first.
    Result terminate() override {
        flushReports();
        if (!contract().check("terminate", role::kMainInactive)) switchOff();
        setComponentHandler(nullptr);
        return kResultOk;
    }

    // -------------------------------------------------------- IComponent
    // [main-thread] The object is its own controller: there is no controller class.
    Result getControllerClassId(char*) override { return kResultFalse; }
    // [main-thread & !active]
    Result setIoMode(int32_t) override { return kResultOk; }
    // [main-thread] One audio bus each way where the effect has channels that
    // way; one event bus each way where it takes or sends MIDI.
    int32_t getBusCount(int32_t type, int32_t direction) override {
        return busExists(type, direction, 0) ? 1 : 0;
    }
    // [main-thread]
    Result getBusInfo(int32_t type, int32_t direction, int32_t index, BusInfo& bus) override {
        if (!busExists(type, direction, index)) return kInvalidArgument;
        std::memset(&bus, 0, sizeof bus);
        bus.mediaType = type;
        bus.direction = direction;
        const bool in = direction == kInput;
        if (type == kAudio) {
            bus.channelCount = in ? plugin->info().numInputs : plugin->info().numOutputs;
            copyTextUtf16(bus.name, 128, in ? "Input" : "Output");
        } else {
            bus.channelCount = kMidiChannels;
            copyTextUtf16(bus.name, 128, in ? "MIDI Input" : "MIDI Output");
        }
        bus.busType = kMainBus;
        bus.flags = kBusDefaultActive;
        return kResultOk;
    }
    // [main-thread]
    Result getRoutingInfo(RoutingInfo&, RoutingInfo&) override { return kNotImplemented; }
    // [main-thread & !active] Every bus is always on; switching one off changes nothing.
    Result activateBus(int32_t type, int32_t direction, int32_t index, TBool) override {
        return busExists(type, direction, index) ? kResultOk : kInvalidArgument;
    }
    // [main-thread] Switching on prepares and resets, as a VST 2.x resume; a
    // second switch-on is reported and changes nothing. Switching off a
    // processing instance stops its processing first (reported).
    Result setActive(TBool state) override {
        flushReports();
        if (state != 0) {
            if (!contract().check("setActive(true)", role::kMainInactive)) return kResultOk;
            PluginAccess::activate(*plugin);
            fadePosition = bypassed.load(std::memory_order_relaxed) ? fadeLength : 0;
            return kResultOk;
        }
        if (contract().processing()) {
            contract().check("setActive(false)", role::kMainNotProcessing);
            PluginAccess::stopProcessing(*plugin);
        }
        if (contract().active()) PluginAccess::deactivate(*plugin);
        return kResultOk;
    }
    // [main-thread] The state chunk of the other formats and the bypass,
    // both ways; hosts load it while processing too, which the chunk's
    // commit step allows. A load moves the controller's values to what the
    // processor holds afterwards, whether it succeeded or not (the chunk
    // reader applies the entries it read before a fault): hosts tell a
    // controller of the component's state through setComponentState or
    // setState, and this object is both.
    Result setState(IBStream* state) override {
        flushReports();
        if (state == nullptr) return kInvalidArgument;
        return guarded(Result{kOutOfMemory}, [&] {
            std::vector<uint8_t> bytes;
            if (!readStream(*state, bytes)) return Result{kResultFalse};
            const bool loaded = PluginAccess::setChunk(*plugin, bytes.data(), bytes.size());
            if (loaded) {
                const bool bypass = bypassedInState(bytes);
                bypassed.store(bypass, std::memory_order_relaxed);
                bypassControl.store(bypass, std::memory_order_relaxed);
            }
            showValuesOf(*plugin);
            return loaded ? Result{kResultOk} : Result{kResultFalse};
        });
    }
    // [main-thread]
    Result getState(IBStream* state) override {
        flushReports();
        if (state == nullptr) return kInvalidArgument;
        return guarded(Result{kOutOfMemory}, [&] {
            const std::vector<uint8_t>& chunk = PluginAccess::getChunk(*plugin);
            const bool written = writeStream(*state, chunk.data(), chunk.size()) &&
                                 writeTrailer(*state, bypassed.load(std::memory_order_relaxed));
            return written ? Result{kResultOk} : Result{kResultFalse};
        });
    }

    // --------------------------------------------------- IAudioProcessor
    // [main-thread & !active] One bus each way with the effect's channel
    // counts (any speakers, as many as it has channels; a way without
    // channels has no bus); a refused offer leaves the arrangements as they were.
    Result setBusArrangements(SpeakerArrangement* inputs, int32_t numInputs,
                              SpeakerArrangement* outputs, int32_t numOutputs) override {
        flushReports();
        if (!contract().check("setBusArrangements", role::kMainInactive)) return kResultFalse;
        const PluginInfo& info = plugin->info();
        if (!offerFits(inputs, numInputs, info.numInputs) ||
            !offerFits(outputs, numOutputs, info.numOutputs))
            return kResultFalse;
        if (numInputs == 1) arrangements[kInput] = inputs[0];
        if (numOutputs == 1) arrangements[kOutput] = outputs[0];
        return kResultTrue;
    }
    // [main-thread]
    Result getBusArrangement(int32_t direction, int32_t index,
                             SpeakerArrangement& arrangement) override {
        if (!busExists(kAudio, direction, index)) return kInvalidArgument;
        arrangement = arrangements[direction];
        return kResultOk;
    }
    // [main-thread]
    Result canProcessSampleSize(int32_t size) override {
        return size == kSample32 ? kResultTrue : kResultFalse;
    }
    // [main-thread]
    uint32_t getLatencySamples() override {
        return static_cast<uint32_t>(std::max(plugin->info().initialDelay, 0));
    }
    // [any-thread] The effect's tail for its current values: kInfiniteTail
    // (the same number) where it rings for good. The format has no way to
    // tell the host that it changed (kLatencyChanged would have the host
    // deactivate the plug-in and ask for the latency); hosts ask again when
    // they set up.
    uint32_t getTailSamples() override { return PluginAccess::tailSamples(*plugin); }
    // [main-thread & !active] Allocates nothing: the largest block a host
    // announces may be far more than it will ever send. Refused while
    // active, where the rate is fixed.
    // A set-up while active is reported and still taken: some hosts
    // (Qtractor 1.5) set up again after activating, and a refusal leaves
    // them without audio. It waits for the next block, the one place that
    // may change what blocks read.
    Result setupProcessing(ProcessSetup& setup) override {
        flushReports();
        const bool inactive = contract().check("setupProcessing", role::kMainInactive);
        if (setup.symbolicSampleSize != kSample32) return kResultFalse;
        if (!(setup.sampleRate >= PluginAccess::kLowestSampleRate) ||
            !std::isfinite(setup.sampleRate))
            return kInvalidArgument;
        if (inactive) {
            applySetup(setup.sampleRate, setup.maxSamplesPerBlock);
        } else {
            stagedRate.store(setup.sampleRate, std::memory_order_relaxed);
            stagedBlockSize.store(setup.maxSamplesPerBlock, std::memory_order_relaxed);
            setupStaged.store(true, std::memory_order_release);
        }
        return kResultOk;
    }
    void applySetup(double rate, int32_t maxSamplesPerBlock) {
        PluginAccess::setSampleRate(*plugin, rate);
        if (maxSamplesPerBlock > 0) PluginAccess::setMaxBlockSize(*plugin, maxSamplesPerBlock);
        fadeLength = fadeFrames(rate);
        fadePosition = std::min(fadePosition, fadeLength);
    }
    // [audio-thread & active] Hosts call it from either thread; switching an
    // inactive instance on is reported and refused.
    Result setProcessing(TBool state) override {
        if (state == 0) {
            if (contract().processing()) PluginAccess::stopProcessing(*plugin);
            return kResultOk;
        }
        if (!contract().check("setProcessing(true)", role::kAudioActive)) return kResultFalse;
        PluginAccess::startProcessing(*plugin);
        return kResultOk;
    }

    // [audio-thread & active & processing] The block, its parameter changes
    // applied at their offsets by the core's block splitting; split here too
    // where bypass switches, which the crossfade needs to know. A block of
    // an inactive instance is silence; one outside setProcessing is run, as
    // hosts that never call it expect, and reported.
    Result process(ProcessData& data) override {
        if (!contract().check("process", role::kAudioProcessing) && !contract().active()) {
            silence(data);
            return kNotInitialized;
        }
        if (setupStaged.load(std::memory_order_acquire) &&
            setupStaged.exchange(false, std::memory_order_acq_rel))
            applySetup(stagedRate.load(std::memory_order_relaxed),
                       stagedBlockSize.load(std::memory_order_relaxed));
        return guarded(Result{kInternalError}, [&] { return processBlock(data); });
    }

    // ------------------------------------- IProcessContextRequirements
    // [main-thread]
    uint32_t getProcessContextRequirements() override {
        return kNeedProjectTimeMusic | kNeedBarPositionMusic | kNeedCycleMusic | kNeedTempo |
               kNeedTimeSignature | kNeedTransportState;
    }

    // --------------------------------------------------- IEditController
    // [main-thread] The component's state moves the controller's values
    // along: read in a scratch instance that starts from the values shown,
    // so any stream the host passes is understood the way setState
    // understands it, and a load that fails half-way shows what it applied,
    // as the processor holds it.
    Result setComponentState(IBStream* state) override {
        flushReports();
        if (state == nullptr) return kInvalidArgument;
        return guarded(Result{kOutOfMemory}, [&] {
            std::vector<uint8_t> bytes;
            if (!readStream(*state, bytes)) return Result{kResultFalse};
            std::unique_ptr<Plugin> scratch(factory());
            if (scratch == nullptr) return Result{kInternalError};
            for (int32_t i = 0; i < numParameters; ++i)
                PluginAccess::commitNormalized(*scratch, i, static_cast<float>(control(i)));
            const bool loaded = PluginAccess::setChunk(*scratch, bytes.data(), bytes.size());
            showValuesOf(*scratch);
            if (!loaded) return Result{kResultFalse};
            bypassControl.store(bypassedInState(bytes), std::memory_order_relaxed);
            return Result{kResultOk};
        });
    }
    // setState and getState serve the controller too: its state is the
    // component's, saved once more.
    // [main-thread] The effect's, Bypass, Program, then for an effect that
    // takes MIDI the hidden parameters MIDI controllers arrive as.
    int32_t getParameterCount() override { return numParameters + 2 + midiParameterCount(); }
    // [main-thread]
    Result getParameterInfo(int32_t index, ParameterInfo& info) override {
        if (index < 0 || index >= getParameterCount()) return kInvalidArgument;
        std::memset(&info, 0, sizeof info);
        info.unitId = kRootUnitId;
        if (index >= numParameters + 2) {
            describeMidiParameter(index - numParameters - 2, info);
        } else if (index < numParameters) {
            const Parameter& p = plugin->parameter(index);
            info.id = static_cast<ParamId>(index);
            copyTextUtf16(info.title, 128, p.name);
            copyTextUtf16(info.shortTitle, 128, p.name);
            copyTextUtf16(info.units, 128, p.shownUnit());
            info.stepCount = stepCount(p);
            info.defaultNormalizedValue = p.toNormalizedPrecise(p.defaultValue);
            info.flags = (p.automatable ? ParameterInfo::kCanAutomate : 0) |
                         (p.type == ParamType::Choice ? ParameterInfo::kIsList : 0);
        } else if (index == numParameters) {
            info.id = kBypassId;
            copyTextUtf16(info.title, 128, "Bypass");
            copyTextUtf16(info.shortTitle, 128, "Bypass");
            info.stepCount = 1;
            info.flags = ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass;
        } else {
            info.id = kProgramId;
            copyTextUtf16(info.title, 128, "Program");
            copyTextUtf16(info.shortTitle, 128, "Program");
            info.stepCount = plugin->programCount() - 1;
            info.flags = ParameterInfo::kIsProgramChange | ParameterInfo::kIsList;
        }
        return kResultOk;
    }
    // [main-thread] The effect's own text of any value, as every format shows it.
    Result getParamStringByValue(ParamId id, ParamValue normalized, TChar* string) override {
        if (string == nullptr) return kInvalidArgument;
        return guarded(Result{kOutOfMemory}, [&] {
            std::string text;
            if (id < static_cast<ParamId>(numParameters))
                text = PluginAccess::valueText(
                    *plugin, static_cast<int32_t>(id),
                    plugin->parameter(static_cast<int32_t>(id)).toPlainPrecise(normalized));
            else if (id == kBypassId)
                text = normalized >= 0.5 ? "On" : "Off";
            else if (id == kProgramId)
                text = plugin->programName(programFor(normalized));
            else if (isMidiParameter(id))
                text = std::to_string(midiValue(id, normalized));
            else
                return Result{kInvalidArgument};
            copyTextUtf16(string, 128, text);
            return Result{kResultOk};
        });
    }
    // [main-thread]
    Result getParamValueByString(ParamId id, TChar* string, ParamValue& normalized) override {
        if (string == nullptr) return kInvalidArgument;
        return guarded(Result{kOutOfMemory},
                       [&] { return valueOfText(id, utf8FromUtf16(string, 128), normalized); });
    }
    // [any-thread]
    ParamValue normalizedParamToPlain(ParamId id, ParamValue normalized) override {
        if (id < static_cast<ParamId>(numParameters))
            return plugin->parameter(static_cast<int32_t>(id)).toPlainPrecise(normalized);
        if (id == kBypassId) return normalized >= 0.5 ? 1.0 : 0.0;
        if (id == kProgramId) return programFor(normalized);
        return normalized;
    }
    // [any-thread]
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
        return 0.0;  // MIDI controllers are kept by the effect, not here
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
        } else if (!isMidiParameter(id)) {
            return kInvalidArgument;
        }
        return kResultOk;
    }
    // [main-thread]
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

    // ------------------------------------------------------ IMidiMapping
    // [main-thread] Controllers 0..127, channel pressure and pitch bend of
    // each channel of the event input bus, each to a hidden parameter of its own.
    Result getMidiControllerAssignment(int32_t busIndex, int16_t channel, int16_t controller,
                                       ParamId& id) override {
        if (busIndex != 0 || channel < 0 || channel >= kMidiChannels || controller < 0 ||
            controller >= kMidiControllers || !plugin->info().receivesMidi)
            return kResultFalse;
        id = kMidiControllerBase + static_cast<ParamId>(channel * kMidiControllers + controller);
        return kResultOk;
    }

    // -------------------------------------------------------- IUnitInfo
    // [main-thread]
    int32_t getUnitCount() override { return 1; }
    // [main-thread]
    Result getUnitInfo(int32_t index, UnitInfo& info) override {
        if (index != 0) return kInvalidArgument;
        std::memset(&info, 0, sizeof info);
        info.id = kRootUnitId;
        info.parentUnitId = kNoParentUnitId;
        copyTextUtf16(info.name, 128, plugin->info().effectName);
        info.programListId = kFactoryProgramList;
        return kResultOk;
    }
    // [main-thread]
    int32_t getProgramListCount() override { return 1; }
    // [main-thread]
    Result getProgramListInfo(int32_t index, ProgramListInfo& info) override {
        if (index != 0) return kInvalidArgument;
        std::memset(&info, 0, sizeof info);
        info.id = kFactoryProgramList;
        copyTextUtf16(info.name, 128, "Factory Programs");
        info.programCount = plugin->programCount();
        return kResultOk;
    }
    // [main-thread]
    Result getProgramName(ProgramListId list, int32_t program, TChar* name) override {
        const char* text = plugin->programName(program);
        if (list != kFactoryProgramList || text == nullptr || name == nullptr)
            return kInvalidArgument;
        copyTextUtf16(name, 128, text);
        return kResultOk;
    }
    // [main-thread]
    Result getProgramInfo(ProgramListId, int32_t, const char*, TChar*) override {
        return kResultFalse;
    }
    // [main-thread]
    Result hasProgramPitchNames(ProgramListId, int32_t) override { return kResultFalse; }
    // [main-thread]
    Result getProgramPitchName(ProgramListId, int32_t, int16_t, TChar*) override {
        return kResultFalse;
    }
    // [main-thread]
    UnitId getSelectedUnit() override { return kRootUnitId; }
    // [main-thread]
    Result selectUnit(UnitId unit) override {
        return unit == kRootUnitId ? kResultOk : kInvalidArgument;
    }
    // [main-thread]
    Result getUnitByBus(int32_t, int32_t, int32_t, int32_t, UnitId& unit) override {
        unit = kRootUnitId;
        return kResultOk;
    }
    // [main-thread]
    Result setUnitProgramData(int32_t, int32_t, IBStream*) override { return kNotImplemented; }

private:
    ~Instance() { setComponentHandler(nullptr); }

    // The MIDI value a hidden controller parameter's normalised value stands for.
    static int32_t midiValue(ParamId id, ParamValue normalized) {
        const double v = std::isnan(normalized) ? 0.0 : std::min(std::max(normalized, 0.0), 1.0);
        const bool bend = (id - kMidiControllerBase) % kMidiControllers == kCtrlPitchBend;
        return static_cast<int32_t>(std::lround(v * (bend ? 16383.0 : 127.0)));
    }

    // [main-thread] The normalised value `text` names for parameter `id`.
    Result valueOfText(ParamId id, const std::string& text, ParamValue& normalized) const {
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
    }

    HostContract& contract() { return PluginAccess::contract(*plugin); }

    int32_t midiParameterCount() const {
        return plugin->info().receivesMidi ? kMidiChannels * kMidiControllers : 0;
    }
    bool isMidiParameter(ParamId id) const {
        return id >= kMidiControllerBase &&
               id - kMidiControllerBase < static_cast<ParamId>(midiParameterCount());
    }
    // [main-thread] Hidden parameter `k` (channel k / 130, controller k % 130).
    static void describeMidiParameter(int32_t k, ParameterInfo& info) {
        const int32_t channel = k / kMidiControllers + 1;
        const int32_t controller = k % kMidiControllers;
        char title[64];
        if (controller == kCtrlAfterTouch)
            std::snprintf(title, sizeof title, "Channel pressure, channel %d", channel);
        else if (controller == kCtrlPitchBend)
            std::snprintf(title, sizeof title, "Pitch bend, channel %d", channel);
        else
            std::snprintf(title, sizeof title, "Controller %d, channel %d", controller, channel);
        info.id = kMidiControllerBase + static_cast<ParamId>(k);
        copyTextUtf16(info.title, 128, title);
        copyTextUtf16(info.shortTitle, 128, title);
        info.defaultNormalizedValue = controller == kCtrlPitchBend ? 0.5 : 0.0;
        info.flags = ParameterInfo::kIsHidden;
    }
    // [main-thread] What the audio thread found goes out from here.
    void flushReports() {
        if (contract().reportWaiting()) contract().reportPending();
    }
    // [main-thread] Back to the created stage, whatever the stage.
    void switchOff() {
        if (contract().processing()) PluginAccess::stopProcessing(*plugin);
        if (contract().active()) PluginAccess::deactivate(*plugin);
    }

    // [any-thread] Bus `index` of that type and direction exists.
    bool busExists(int32_t type, int32_t direction, int32_t index) const {
        if (index != 0 || (direction != kInput && direction != kOutput)) return false;
        const PluginInfo& info = plugin->info();
        const bool in = direction == kInput;
        if (type == kAudio) return (in ? info.numInputs : info.numOutputs) > 0;
        if (type == kEvent) return in ? info.receivesMidi : info.sendsMidi;
        return false;
    }
    // [any-thread] A host's offer for one direction: no bus for no channels,
    // else one bus of exactly that many speakers.
    static bool offerFits(const SpeakerArrangement* offer, int32_t buses, int32_t channels) {
        if (channels <= 0) return buses == 0;
        return buses == 1 && offer != nullptr && speakerCount(offer[0]) == channels;
    }
    static int32_t speakerCount(SpeakerArrangement arrangement) {
        int32_t count = 0;
        for (; arrangement != 0; arrangement &= arrangement - 1) ++count;
        return count;
    }

    // [main-thread] The controller shows every value `source` holds.
    void showValuesOf(const Plugin& source) {
        for (int32_t i = 0; i < numParameters; ++i)
            controls[static_cast<size_t>(i)].store(source.normalizedValue(i),
                                                   std::memory_order_relaxed);
    }

    // [audio-thread] A block the instance may not run: silence on every
    // channel the host gave, flagged as such.
    void silence(ProcessData& data) const {
        const int32_t frames = std::max(data.numSamples, 0);
        for (int32_t b = 0; data.outputs != nullptr && b < data.numOutputs; ++b) {
            AudioBusBuffers& bus = data.outputs[b];
            for (int32_t c = 0; bus.channelBuffers32 != nullptr && c < bus.numChannels; ++c)
                if (bus.channelBuffers32[c] != nullptr && data.symbolicSampleSize == kSample32)
                    std::memset(bus.channelBuffers32[c], 0,
                                sizeof(float) * static_cast<size_t>(frames));
            bus.silenceFlags =
                bus.numChannels >= 64 ? ~uint64_t{0} : (uint64_t{1} << bus.numChannels) - 1;
        }
    }

    // [audio-thread] The block of an active instance.
    Result processBlock(ProcessData& data) {
        const int32_t frames = std::max(data.numSamples, 0);
        QueueEvents& events = queueEvents;
        events.startBlock(data.inputParameterChanges, frames);
        if (events.hasProgram) PluginAccess::requestReset(*plugin);  // as a VST 2.x program change
        midiIn.read(data.inputEvents, data.inputParameterChanges, frames,
                    plugin->info().receivesMidi);
        midiOut = plugin->info().sendsMidi ? data.outputEvents : nullptr;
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
            midiIn.queue(*plugin, 0, frames);
            PluginAccess::processBlock(*plugin, AudioBlock{in, out, frames}, time);
            sendMidi(0);
            data.outputs[0].silenceFlags = 0;
            return kResultOk;
        }
        const HostTimeInfo& start = timeOf(data.processContext);
        if (events.empty()) {
            passedInput = bypassed.load(std::memory_order_relaxed) && fadePosition == fadeLength;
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
        return kResultOk;
    }

    // [audio-thread] What the effect sent in the core's last call, to the
    // host's output event list at `start` + its offsets.
    void sendMidi(int32_t start) {
        if (midiOut == nullptr) return;
        const MidiEventQueue& sent = PluginAccess::outgoingMidi(*plugin);
        for (int32_t k = 0; k < sent.count; ++k) {
            Event event{};
            if (eventFromMidi(sent.events[k], event)) {
                event.sampleOffset += start;
                midiOut->addEvent(event);
            }
        }
    }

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

    static uint64_t lowBits(int32_t count) {
        return count >= 64 ? ~uint64_t{0} : (uint64_t{1} << std::max(count, 0)) - 1;
    }
    // The output's silence flags when it is the input: the input's, or all
    // channels silent when the host gave no input.
    uint64_t inputSilence(const ProcessData& data, float** in) const {
        const uint64_t all = lowBits(plugin->info().numOutputs);
        if (in == nullptr) return all;
        // Outputs without an input of their own are silent.
        const uint64_t inputs = lowBits(plugin->info().numInputs);
        return (data.inputs[0].silenceFlags & inputs & all) | (all & ~inputs);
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
        const int32_t numInputs = plugin->info().numInputs;
        const int32_t numOutputs = plugin->info().numOutputs;
        float** inPart = in != nullptr ? partChannels.data() : nullptr;
        float** outPart = partChannels.data() + numInputs;
        while (frames > 0) {
            const bool bypass = bypassed.load(std::memory_order_relaxed);
            const bool plain = !bypass && fadePosition == 0;
            const int32_t piece = plain ? frames : std::min(frames, kDryFrames);
            const size_t bytes = sizeof(float) * static_cast<size_t>(piece);
            // The dry signal of output c is input c, silence where there is none.
            if (!plain)
                for (int32_t c = 0; c < numOutputs; ++c) {
                    if (in != nullptr && c < numInputs)
                        std::memcpy(dryChannels[static_cast<size_t>(c)], in[c] + start, bytes);
                    else
                        std::memset(dryChannels[static_cast<size_t>(c)], 0, bytes);
                }
            for (int32_t c = 0; in != nullptr && c < numInputs; ++c) inPart[c] = in[c] + start;
            for (int32_t c = 0; c < numOutputs; ++c) outPart[c] = out[c] + start;
            events.window(start, start + piece);
            midiIn.queue(*plugin, start, piece);
            PluginAccess::processBlock(*plugin, AudioBlock{inPart, outPart, piece}, *time,
                                       events.empty() ? nullptr : &events);
            sendMidi(start);
            if (!plain) crossfade(outPart, dryChannels.data(), piece, bypass);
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
        const int32_t numOutputs = plugin->info().numOutputs;
        for (int32_t i = 0; i < frames; ++i) {
            fadePosition += bypass ? (fadePosition < fadeLength) : -(fadePosition > 0);
            for (int32_t c = 0; c < numOutputs; ++c) {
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
    SpeakerArrangement arrangements[2];  // kInput, kOutput
    std::atomic<bool> bypassed{false};   // last bypass value sent to process()
    // A set-up that came while active, for the next block.
    std::atomic<bool> setupStaged{false};
    std::atomic<double> stagedRate{0.0};
    std::atomic<int32_t> stagedBlockSize{0};
    int32_t fadeLength = 1;              // frames
    int32_t fadePosition = 0;            // 0 effect .. fadeLength input
    // The input of a part, one row per output channel; a longer part is run
    // in pieces.
    static constexpr int32_t kDryFrames = 1024;
    std::vector<float> dry;
    std::vector<float*> dryChannels;
    std::vector<float*> partChannels;  // a piece's inputs, then its outputs
    QueueEvents queueEvents{*plugin};
    BlockMidi midiIn;
    IEventList* midiOut = nullptr;  // the block's output events, for an effect that sends MIDI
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
        subCategories = vst3SubCategories(info);
        factory = made;
        return true;
    }

    // [any-thread] Lives as long as its owner (the library, or a test's
    // pointer): counting changes nothing.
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
    // [any-thread]
    uint32_t addRef() override { return 1; }
    // [any-thread]
    uint32_t release() override { return 1; }

    // [main-thread]
    Result getFactoryInfo(PFactoryInfo* info) override {
        if (info == nullptr) return kInvalidArgument;
        std::memset(info, 0, sizeof *info);
        copyText(info->vendor, sizeof info->vendor, vendor);
        info->flags = PFactoryInfo::kUnicode;
        return kResultOk;
    }
    // [main-thread]
    int32_t countClasses() override { return 1; }
    // [main-thread]
    Result getClassInfo(int32_t index, PClassInfo* info) override {
        return describeClass(index, info);
    }
    // [main-thread]
    Result getClassInfo2(int32_t index, PClassInfo2* info) override {
        return describeClass(index, info);
    }
    // [main-thread]
    Result getClassInfoUnicode(int32_t index, PClassInfoW* info) override {
        return describeClass(index, info);
    }
    // [main-thread]
    Result setHostContext(FUnknown*) override { return kResultOk; }

    // [main-thread]
    Result createInstance(const char* cid, const char* interfaceId, void** object) override {
        if (object == nullptr) return kInvalidArgument;
        *object = nullptr;
        if (cid == nullptr || interfaceId == nullptr || !sameUid(cid, classId)) return kNoInterface;
        return guarded(Result{kOutOfMemory}, [&] {
            std::unique_ptr<Plugin> made(factory());
            if (made == nullptr) return Result{kOutOfMemory};
            auto* instance = new Instance(std::move(made), factory);
            const Result result = instance->queryInterface(interfaceId, object);
            instance->release();  // the caller's reference, if any, keeps it
            return result;
        });
    }

private:
    // Text fields of either width.
    template <size_t N>
    static void fill(char (&field)[N], const std::string& text) {
        copyText(field, N, text);
    }
    template <size_t N>
    static void fill(TChar (&field)[N], const std::string& text) {
        copyTextUtf16(field, N, text);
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

std::shared_ptr<IPluginFactory> makeVst3Factory(const PluginInfo& info, PluginFactory made) {
    auto factory = std::make_shared<Factory>();
    if (!factory->describe(info, made)) return nullptr;
    return factory;
}

const char* vst3SubCategories(const PluginInfo& info) {
    if (info.isSynth) return "Instrument|Synth";
    switch (info.category) {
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
