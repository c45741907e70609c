#include "framework/lv2/adapter.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/log/log.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/guard.h"
#include "framework/lv2/identity.h"
#include "framework/lv2/transport.h"
#include "framework/plugin.h"
#include "framework/plugin_access.h"

namespace mpc {
namespace {

struct Urids {
    LV2_URID atomObject = 0, atomBlank = 0, atomInt = 0, atomLong = 0, atomFloat = 0,
             atomDouble = 0, atomChunk = 0, atomSequence = 0;
    LV2_URID midiEvent = 0, logWarning = 0;
    LV2_URID timePosition = 0, timeFrame = 0, timeSpeed = 0, timeBeatsPerMinute = 0, timeBar = 0,
             timeBarBeat = 0, timeBeat = 0, timeBeatsPerBar = 0, timeBeatUnit = 0;
    LV2_URID maxBlockLength = 0, nominalBlockLength = 0;
    LV2_URID stateKey = 0;

    // Without the host's map every URID stays 0, which no URID a host gives
    // can equal: no transport and no state then.
    Urids() = default;
    Urids(const LV2_URID_Map& map, const std::string& stateKeyUri) {
        auto id = [&map](const char* uri) { return map.map(map.handle, uri); };
        atomObject = id(LV2_ATOM__Object);
        atomBlank = id(LV2_ATOM__Blank);
        atomInt = id(LV2_ATOM__Int);
        atomLong = id(LV2_ATOM__Long);
        atomFloat = id(LV2_ATOM__Float);
        atomDouble = id(LV2_ATOM__Double);
        atomChunk = id(LV2_ATOM__Chunk);
        atomSequence = id(LV2_ATOM__Sequence);
        midiEvent = id(LV2_MIDI__MidiEvent);
        logWarning = id(LV2_LOG__Warning);
        timePosition = id(LV2_TIME__Position);
        timeFrame = id(LV2_TIME__frame);
        timeSpeed = id(LV2_TIME__speed);
        timeBeatsPerMinute = id(LV2_TIME__beatsPerMinute);
        timeBar = id(LV2_TIME__bar);
        timeBarBeat = id(LV2_TIME__barBeat);
        timeBeat = id(LV2_TIME__beat);
        timeBeatsPerBar = id(LV2_TIME__beatsPerBar);
        timeBeatUnit = id(LV2_TIME__beatUnit);
        maxBlockLength = id(LV2_BUF_SIZE__maxBlockLength);
        nominalBlockLength = id(LV2_BUF_SIZE__nominalBlockLength);
        stateKey = id(stateKeyUri.c_str());
    }
};

void writeToHostLog(void* context, const char* line);

struct Instance {
    // map, log: the host's urid:map and log:log, or null when it offers none.
    Instance(Plugin* made, const Lv2Entry& entry, const LV2_URID_Map* map, const LV2_Log_Log* log,
             double rate)
        : plugin(made),
          contract(PluginAccess::contract(*made)),
          layout(lv2PortLayout(*made)),
          mapped(map != nullptr),
          urids(mapped ? Urids(*map, entry.stateKey) : Urids()),
          hostLog(mapped ? log : nullptr),
          sampleRate(rate),
          controls(static_cast<size_t>(layout.numParameters), nullptr),
          watched(static_cast<size_t>(layout.numParameters), nullptr),
          seen(static_cast<size_t>(layout.numParameters)),
          audio(static_cast<size_t>(layout.numInputs + layout.numOutputs), nullptr),
          segment(audio.size(), nullptr),
          displayPorts(static_cast<size_t>(layout.numDisplay), nullptr),
          display(static_cast<size_t>(layout.numDisplay)) {
        // What the effect was built with: a host port at its default commits nothing.
        for (int32_t i = 0; i < layout.numParameters; ++i) {
            seen[static_cast<size_t>(i)] = plugin->parameter(i).defaultValue;
            watched[static_cast<size_t>(i)] = &seen[static_cast<size_t>(i)];
        }
        contract.configure(made->info().effectName, "LV2");
        if (hostLog != nullptr) contract.setLogSink(LogSink{this, writeToHostLog});
    }

    std::unique_ptr<Plugin> plugin;
    HostContract& contract;
    Lv2PortLayout layout;
    bool mapped;  // the host gave urid:map: transport, MIDI and state work
    Urids urids;
    const LV2_Log_Log* hostLog;  // null: reports go to standard error
    double sampleRate;
    std::vector<const float*> controls;  // by parameter index; null while unconnected
    // The same ports for the change check, an unconnected one read from its
    // own `seen` cell, which never differs.
    std::vector<const float*> watched;
    // [audio-thread] Each control port's value when last committed.
    std::vector<float> seen;
    // Set by a state restore: the next run() commits every control port, so
    // the sound is what the host's controls show.
    std::atomic<bool> commitAllControls{false};
    std::vector<float*> audio;    // inputs, then outputs
    std::vector<float*> segment;  // the same, moved to the start of a part of a block
    // The editor's values as output ports, written at the end of each run;
    // null while unconnected.
    std::vector<float*> displayPorts;
    std::vector<float> display;                        // [audio-thread] what readDisplay gave
    const LV2_Atom_Sequence* transportPort = nullptr;  // positions, and MIDI when it receives it
    LV2_Atom_Sequence* midiOutPort = nullptr;
    uint32_t midiOutRoom = 0;  // [audio-thread] the output sequence's body bytes this run
    float* latencyPort = nullptr;
    // [any-thread] Set while run() runs, so that a restore the host lets
    // overlap it (LV2 forbids that) is told apart and refused.
    std::atomic<bool> running{false};
    Lv2Transport transport;
    // [audio-thread] PositionEvents' working space, kept here so that a run
    // without positions builds neither.
    Lv2Position position;
    HostTimeInfo positionTime;
    // [audio-thread] The transport's reading for a run without positions,
    // worked out only if the effect reads it: its chain of divisions is most
    // of what a small block costs here beyond VST 2.x.
    struct RunTime final : HostTimeSource {
        explicit RunTime(const Instance& instance) : in(instance) {}
        void read(HostTimeInfo& time) override { time = in.transport.timeInfo(in.sampleRate); }
        const Instance& in;
    } runTime{*this};
};

Instance& instanceOf(LV2_Handle handle) { return *static_cast<Instance*>(handle); }

// [main-thread] The contract's reports as warnings in the host's log.
void writeToHostLog(void* context, const char* line) {
    const Instance& in = *static_cast<const Instance*>(context);
    in.hostLog->printf(in.hostLog->handle, in.urids.logWarning, "%s\n", line);
}

// ------------------------------------------------------- sequence reading

// The events of an atom input's sequence in order, each checked against the
// sequence's own size; a damaged one ends it.
class SequenceReader {
public:
    // sequence: null, or unconnected, for none.
    explicit SequenceReader(const LV2_Atom_Sequence* sequence) {
        if (sequence != nullptr && sequence->atom.size >= sizeof(LV2_Atom_Sequence_Body)) {
            bytes = reinterpret_cast<const uint8_t*>(&sequence->body);
            size = sequence->atom.size;
        }
    }

    // No event is left.
    bool empty() const {
        return bytes == nullptr || offset > size || size - offset < sizeof(LV2_Atom_Event);
    }

    // The next event; null at the end.
    const LV2_Atom_Event* next() {
        if (empty()) {
            bytes = nullptr;
            return nullptr;
        }
        const auto* event = reinterpret_cast<const LV2_Atom_Event*>(bytes + offset);
        if (event->body.size > size - offset - sizeof(LV2_Atom_Event)) {
            bytes = nullptr;
            return nullptr;
        }
        offset +=
            lv2_atom_pad_size(static_cast<uint32_t>(sizeof(LV2_Atom_Event)) + event->body.size);
        return event;
    }

private:
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;
    uint32_t offset = sizeof(LV2_Atom_Sequence_Body);
};

// ------------------------------------------------------------- atom reading

// A number atom of any width, bounds checked against its own size; copied
// out, since damaged input need not be aligned.
template <typename T>
double numberIn(const void* body) {
    T value;
    std::memcpy(&value, body, sizeof value);
    return static_cast<double>(value);
}

bool readNumber(const Urids& u, const LV2_Atom& atom, double& out) {
    const void* body = &atom + 1;
    if (atom.type == u.atomFloat && atom.size >= sizeof(float)) {
        out = numberIn<float>(body);
    } else if (atom.type == u.atomDouble && atom.size >= sizeof(double)) {
        out = numberIn<double>(body);
    } else if (atom.type == u.atomInt && atom.size >= sizeof(int32_t)) {
        out = numberIn<int32_t>(body);
    } else if (atom.type == u.atomLong && atom.size >= sizeof(int64_t)) {
        out = numberIn<int64_t>(body);
    } else {
        return false;
    }
    return true;
}

void readProperty(const Urids& u, LV2_URID key, const LV2_Atom& value, Lv2Position& p) {
    struct Field {
        LV2_URID key;
        bool Lv2Position::*has;
        double Lv2Position::*value;
    };
    const Field fields[] = {
        {u.timeFrame, &Lv2Position::hasFrame, &Lv2Position::frame},
        {u.timeSpeed, &Lv2Position::hasSpeed, &Lv2Position::speed},
        {u.timeBeatsPerMinute, &Lv2Position::hasTempo, &Lv2Position::beatsPerMinute},
        {u.timeBar, &Lv2Position::hasBar, &Lv2Position::bar},
        {u.timeBarBeat, &Lv2Position::hasBarBeat, &Lv2Position::barBeat},
        {u.timeBeat, &Lv2Position::hasBeat, &Lv2Position::beat},
        {u.timeBeatsPerBar, &Lv2Position::hasBeatsPerBar, &Lv2Position::beatsPerBar},
        {u.timeBeatUnit, &Lv2Position::hasBeatUnit, &Lv2Position::beatUnit},
    };
    for (const Field& field : fields)
        if (key == field.key && readNumber(u, value, p.*(field.value))) p.*(field.has) = true;
}

// A time:Position object, every property checked against the object's own
// size; anything else (other objects, damaged sizes) is no position.
bool readPosition(const Urids& u, const LV2_Atom& atom, Lv2Position& p) {
    if ((atom.type != u.atomObject && atom.type != u.atomBlank) ||
        atom.size < sizeof(LV2_Atom_Object_Body))
        return false;
    const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&atom);
    if (object->body.otype != u.timePosition) return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&object->body);
    uint32_t offset = sizeof(LV2_Atom_Object_Body);
    while (atom.size - offset >= sizeof(LV2_Atom_Property_Body)) {
        const auto* property = reinterpret_cast<const LV2_Atom_Property_Body*>(bytes + offset);
        const uint32_t room =
            atom.size - offset - static_cast<uint32_t>(sizeof(LV2_Atom_Property_Body));
        if (property->value.size > room) break;
        readProperty(u, property->key, property->value, p);
        offset += lv2_atom_pad_size(static_cast<uint32_t>(sizeof(LV2_Atom_Property_Body)) +
                                    property->value.size);
        if (offset > atom.size) break;
    }
    return true;
}

// ---------------------------------------------------------------- blocks

// The time:Position objects of one run() as the frame's transport events,
// each where it falls. Events are taken in the order given; a time before
// the last one, or past the block, counts as that end. The transport is
// carried forward to each event and applied there, so every part of the
// block runs with the transport the host gave for it. A piece of a very long
// run() sees the events inside it, at offsets from its own start; the one
// found past its end waits for the next piece.
class PositionEvents final : public BlockEvents {
public:
    PositionEvents(Instance& instance, uint32_t frames)
        : in(instance), length(frames), sequence(in.mapped ? in.transportPort : nullptr) {}

    // The next piece: frames [start, end) of the run.
    void startPiece(uint32_t start, uint32_t end) {
        pieceStart = start;
        pieceEnd = end;
    }

    // [audio-thread] The run holds no event at all (the usual case while
    // the transport rolls on unchanged).
    bool none() const { return sequence.empty(); }

    // The transport carried to the piece's end.
    void endPiece() {
        in.transport.advance(static_cast<int32_t>(pieceEnd - done));
        done = pieceEnd;
    }

    bool next(BlockEvent& event) override {
        if (!waiting && !read()) return false;
        if (split >= pieceEnd && pieceEnd < length) return false;  // the next piece's
        waiting = false;
        in.transport.advance(static_cast<int32_t>(split - done));
        done = split;
        if (!in.transport.apply(in.position, in.sampleRate))
            in.contract.report(Misuse::BadTransport, "run", true);
        in.positionTime = in.transport.timeInfo(in.sampleRate);
        event.kind = BlockEvent::Kind::Transport;
        event.offset = static_cast<int32_t>(split - pieceStart);
        event.transport = &in.positionTime;
        return true;
    }

private:
    // Reads on to the next position object; false at the sequence's end.
    bool read() {
        while (const LV2_Atom_Event* atomEvent = sequence.next()) {
            in.position = Lv2Position{};
            if (readPosition(in.urids, atomEvent->body, in.position)) {
                const int64_t at = atomEvent->time.frames;
                split = at <= static_cast<int64_t>(done)     ? done
                        : at >= static_cast<int64_t>(length) ? length
                                                             : static_cast<uint32_t>(at);
                waiting = true;
                return true;
            }
        }
        return false;
    }

    Instance& in;
    const uint32_t length;
    SequenceReader sequence;
    uint32_t pieceStart = 0;
    uint32_t pieceEnd = 0;
    uint32_t done = 0;     // frames the transport has been carried to
    bool waiting = false;  // the instance's `position` is read and not yet handed out
    uint32_t split = 0;
};

// ------------------------------------------------------------------ MIDI

// [audio-thread] The MIDI events of the atom input that fall into the piece
// [start, end) of a run of `frames`, queued for it at their offsets inside
// it: one before the run counts as its first frame, one past it as its last.
// Only short messages; system exclusive and broken ones are left out.
void queueMidiIn(Instance& in, uint32_t start, uint32_t end, uint32_t frames) {
    SequenceReader sequence(in.transportPort);
    while (const LV2_Atom_Event* event = sequence.next()) {
        if (event->body.type != in.urids.midiEvent || event->body.size == 0) continue;
        const int64_t at = event->time.frames;
        if ((at < start && start > 0) || (at >= end && end < frames)) continue;
        const auto* bytes = reinterpret_cast<const uint8_t*>(&event->body + 1);
        const uint8_t status = bytes[0];
        const uint8_t length = midiMessageLength(status);
        if (status < 0x80 || status == 0xF0 || status == 0xF7 || event->body.size < length)
            continue;
        const int64_t offset = at < start ? 0 : at - start;
        if (!PluginAccess::queueMidi(*in.plugin, static_cast<int32_t>(offset), status,
                                     length > 1 ? bytes[1] : 0, length > 2 ? bytes[2] : 0))
            return;  // the queue is full
    }
}

// [audio-thread] The MIDI output starts each run as an empty sequence in the
// room the host gave (its atom size); too little room for even that leaves
// the port without output for this run.
void startMidiOut(Instance& in) {
    LV2_Atom_Sequence* sequence = in.midiOutPort;
    in.midiOutRoom = 0;
    if (sequence == nullptr || !in.mapped || sequence->atom.size < sizeof(LV2_Atom_Sequence_Body))
        return;
    in.midiOutRoom = sequence->atom.size;
    sequence->atom.type = in.urids.atomSequence;
    sequence->atom.size = sizeof(LV2_Atom_Sequence_Body);
    sequence->body.unit = 0;  // frames
    sequence->body.pad = 0;
}

// [audio-thread] What the effect sent in the piece that starts at `start`,
// appended in its order at its frames; messages past the room are dropped.
void deliverMidiOut(Instance& in, uint32_t start) {
    if (in.midiOutRoom == 0) return;
    LV2_Atom_Sequence& sequence = *in.midiOutPort;
    const MidiEventQueue& sent = PluginAccess::outgoingMidi(*in.plugin);
    for (int32_t i = 0; i < sent.count; ++i) {
        const MidiMessage& message = sent.events[i];
        const uint32_t need =
            lv2_atom_pad_size(static_cast<uint32_t>(sizeof(LV2_Atom_Event)) + message.length);
        if (in.midiOutRoom - sequence.atom.size < need) return;
        auto* event = reinterpret_cast<LV2_Atom_Event*>(reinterpret_cast<uint8_t*>(&sequence.body) +
                                                        sequence.atom.size);
        event->time.frames = static_cast<int64_t>(start) + message.deltaFrames;
        event->body.size = message.length;
        event->body.type = in.urids.midiEvent;
        std::memcpy(&event->body + 1, message.data, message.length);
        sequence.atom.size += need;
    }
}

// ---------------------------------------------------------------- blocks

// The run in pieces the frame's int32 count can hold, each split at the
// positions that fall into it, with the MIDI that falls into it. A run of
// no frames is one piece of none: its positions still move the transport.
void runBlock(Instance& in, uint32_t frames) {
    constexpr uint32_t kLargestPiece = 1u << 30;
    PositionEvents events(in, frames);
    const bool midiIn = in.plugin->info().receivesMidi && in.mapped && !events.none();
    uint32_t start = 0;
    do {
        const uint32_t piece = frames - start > kLargestPiece ? kLargestPiece : frames - start;
        events.startPiece(start, start + piece);
        AudioBlock block;
        if (start == 0) {
            block.inputs = in.audio.data();
            block.outputs = in.audio.data() + in.layout.numInputs;
        } else {
            for (size_t c = 0; c < in.audio.size(); ++c)
                in.segment[c] = in.audio[c] != nullptr ? in.audio[c] + start : nullptr;
            block.inputs = in.segment.data();
            block.outputs = in.segment.data() + in.layout.numInputs;
        }
        block.numSamples = static_cast<int32_t>(piece);
        if (midiIn && piece > 0) queueMidiIn(in, start, start + piece, frames);
        // Positions move the transport while the frame still holds the
        // reading for the block's start, so that reading cannot wait then.
        if (events.none())
            PluginAccess::processBlock(*in.plugin, block, in.runTime);
        else
            PluginAccess::processBlock(*in.plugin, block, in.transport.timeInfo(in.sampleRate),
                                       &events);
        deliverMidiOut(in, start);
        events.endPiece();
        start += piece;
    } while (start < frames);
}

// [audio-thread] Whether any connected control port's bits differ from
// those last committed: one pass without a branch per port, since in most
// runs none does.
bool controlsChanged(const Instance& in) {
    uint32_t differ = 0;
    for (size_t i = 0; i < in.watched.size(); ++i) {
        uint32_t now = 0, last = 0;
        std::memcpy(&now, in.watched[i], sizeof now);
        std::memcpy(&last, &in.seen[i], sizeof last);
        differ |= now ^ last;
    }
    return differ != 0;
}

// [audio-thread] In run() only: port buffers are the host's to change
// between runs. The control ports that changed since the last run(), or after
// a state restore all of them: the host's controls are the truth, also for a
// host that restores a state without its port values. A toggled port is on
// above 0, as LV2 has it.
void commitControls(Instance& in) {
    // The plain load spares the locked exchange in the usual run without a restore.
    const bool all = in.commitAllControls.load(std::memory_order_acquire) &&
                     in.commitAllControls.exchange(false, std::memory_order_acquire);
    if (!all && !controlsChanged(in)) return;
    for (int32_t i = 0; i < in.layout.numParameters; ++i) {
        const float* port = in.controls[static_cast<size_t>(i)];
        if (port == nullptr) continue;
        const float value = *port;
        float& last = in.seen[static_cast<size_t>(i)];
        if (!all && std::memcmp(&value, &last, sizeof value) == 0) continue;
        last = value;
        const Parameter& parameter = in.plugin->parameter(i);
        const float plain = !parameter.toggle ? value
                            : value > 0.0f    ? parameter.maxValue
                                              : parameter.minValue;
        PluginAccess::setParameterPlain(*in.plugin, i, plain);
    }
}

// ------------------------------------------------------- descriptor slots

const LV2_Feature* findFeature(const LV2_Feature* const* features, const char* uri) {
    for (; features != nullptr && *features != nullptr; ++features)
        if (std::strcmp((*features)->URI, uri) == 0) return *features;
    return nullptr;
}

// The host's block length from its options, when it tells one; 0 otherwise.
int32_t hostBlockLength(const LV2_Feature* const* features, const Urids& u) {
    const LV2_Feature* feature = findFeature(features, LV2_OPTIONS__options);
    if (feature == nullptr || feature->data == nullptr) return 0;
    int32_t nominal = 0;
    for (const auto* o = static_cast<const LV2_Options_Option*>(feature->data); o->key != 0; ++o) {
        if (o->type != u.atomInt || o->size != sizeof(int32_t) || o->value == nullptr) continue;
        const int32_t value = *static_cast<const int32_t*>(o->value);
        if (o->key == u.maxBlockLength && value > 0) return value;
        if (o->key == u.nominalBlockLength && value > 0) nominal = value;
    }
    return nominal;
}

// [main-thread] Without urid:map (lv2apply offers no features) the plug-in
// runs with no transport, as under a host that sends no position, with no
// MIDI and keeps no state; without log:log (or urid:map, which its messages
// need) misuse is reported on standard error.
LV2_Handle instantiate(const LV2_Descriptor* descriptor, double rate, const char*,
                       const LV2_Feature* const* features) {
    const auto& entry = *static_cast<const Lv2Entry*>(descriptor);
    const LV2_Feature* mapFeature = findFeature(features, LV2_URID__map);
    const auto* map =
        mapFeature != nullptr ? static_cast<const LV2_URID_Map*>(mapFeature->data) : nullptr;
    const LV2_Feature* logFeature = findFeature(features, LV2_LOG__log);
    const auto* log =
        logFeature != nullptr ? static_cast<const LV2_Log_Log*>(logFeature->data) : nullptr;
    // Out of memory: the host gets no instance.
    return guarded<LV2_Handle>(nullptr, [&]() -> LV2_Handle {
        std::unique_ptr<Plugin> plugin(entry.factory());
        if (plugin == nullptr || !PluginAccess::setSampleRate(*plugin, rate)) return nullptr;
        auto* in = new Instance(plugin.release(), entry, map, log, rate);
        const int32_t block = in->mapped ? hostBlockLength(features, in->urids) : 0;
        if (block > 0) PluginAccess::setMaxBlockSize(*in->plugin, block);
        return in;
    });
}

// [audio-thread] LV2 puts connect_port in the audio class: any time, also
// between runs. A port the plug-in does not have is reported, and ignored.
void connectPort(LV2_Handle handle, uint32_t port, void* data) {
    Instance& in = instanceOf(handle);
    const Lv2PortLayout& layout = in.layout;
    const auto index = static_cast<int64_t>(port);
    if (index < layout.firstInput()) {
        in.controls[port] = static_cast<const float*>(data);
        in.watched[port] = data != nullptr ? static_cast<const float*>(data) : &in.seen[port];
    } else if (index < layout.control()) {
        in.audio[static_cast<size_t>(index - layout.firstInput())] = static_cast<float*>(data);
    } else if (index == layout.control()) {
        in.transportPort = static_cast<const LV2_Atom_Sequence*>(data);
    } else if (layout.midiOutput && index == layout.midiOut()) {
        in.midiOutPort = static_cast<LV2_Atom_Sequence*>(data);
    } else if (layout.latencyOutput && index == layout.latency()) {
        in.latencyPort = static_cast<float*>(data);
        if (data != nullptr) *in.latencyPort = static_cast<float>(in.plugin->info().initialDelay);
    } else if (index >= layout.firstDisplay() && index < layout.count()) {
        in.displayPorts[static_cast<size_t>(index - layout.firstDisplay())] =
            static_cast<float*>(data);
    } else {
        in.contract.report(Misuse::BadArguments, "connect_port", true);
    }
}

// [audio-thread] What the effect published for its editor, to the output
// ports the host passes on to the UI; 0 where it publishes nothing yet.
void writeDisplay(Instance& in) {
    if (in.display.empty()) return;
    const int32_t known =
        PluginAccess::readDisplay(*in.plugin, in.display.data(), in.layout.numDisplay);
    for (size_t k = 0; k < in.displayPorts.size(); ++k)
        if (in.displayPorts[k] != nullptr)
            *in.displayPorts[k] = static_cast<int32_t>(k) < known ? in.display[k] : 0.0f;
}

// [main-thread & !active] Prepare and reset, as a VST 2.x resume does. A
// second activate without a deactivate between changes nothing.
void activate(LV2_Handle handle) {
    Instance& in = instanceOf(handle);
    in.contract.reportPending();
    if (in.contract.check("activate", role::kMainInactive)) PluginAccess::activate(*in.plugin);
}

// [audio-thread] Connected outputs silent for a run the plug-in may not make.
void silence(Instance& in, uint32_t frames) {
    for (int32_t c = in.layout.numInputs; c < in.layout.numInputs + in.layout.numOutputs; ++c)
        if (float* channel = in.audio[static_cast<size_t>(c)])
            std::memset(channel, 0, sizeof(float) * frames);
}

// [audio-thread & active] Before activate, or after deactivate, the outputs
// are silent and the effect is not run.
void run(LV2_Handle handle, uint32_t frames) {
    Instance& in = instanceOf(handle);
    if (in.latencyPort != nullptr)
        *in.latencyPort = static_cast<float>(in.plugin->info().initialDelay);
    startMidiOut(in);
    if (!in.contract.check("run", role::kAudioActive)) {
        silence(in, frames);
        return;
    }
    in.running.store(true, std::memory_order_release);
    // After an exception nothing crosses into the host; the outputs stay as
    // the effect left them.
    guarded([&in, frames] {
        commitControls(in);
        runBlock(in, frames);
        writeDisplay(in);
    });
    in.running.store(false, std::memory_order_release);
}

// [main-thread & active]
void deactivate(LV2_Handle handle) {
    Instance& in = instanceOf(handle);
    in.contract.reportPending();
    if (in.contract.check("deactivate", role::kMainActive)) PluginAccess::deactivate(*in.plugin);
}

// [main-thread & !active] A host that skips deactivate is told; the
// instance goes all the same. What the audio thread found is written first.
void cleanup(LV2_Handle handle) {
    Instance& in = instanceOf(handle);
    in.contract.reportPending();
    in.contract.check("cleanup", role::kMainInactive);
    delete &in;
}

// [main-thread] Possibly during run(). The framework's state chunk, as one
// property of type atom:Chunk: the values the plug-in holds, never the port
// buffers, which the host may move or free meanwhile. A value the host set on
// a port since the last run() is in the port values the host saves beside the
// state, and a restore makes the ports win.
LV2_State_Status saveState(LV2_Handle handle, LV2_State_Store_Function store,
                           LV2_State_Handle state, uint32_t, const LV2_Feature* const*) {
    Instance& in = instanceOf(handle);
    in.contract.reportPending();
    if (!in.mapped) return LV2_STATE_ERR_NO_FEATURE;
    return guarded(LV2_STATE_ERR_UNKNOWN, [&] {
        const std::vector<uint8_t>& chunk = PluginAccess::getChunk(*in.plugin);
        return store(state, in.urids.stateKey, chunk.data(), chunk.size(), in.urids.atomChunk,
                     LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    });
}

// [main-thread] Never during run(): one that overlaps a run is refused and
// reported. Loads a saved chunk the way the VST 2.x build does: whatever the
// bytes hold that names a parameter is taken, clamped into range; bytes that
// are no chunk change nothing. A state without our property keeps the
// present values. Either way the next run() commits every control port: a
// host that restores the port values too (lilv, Ardour) hears the state, one
// that does not hears what its controls show.
LV2_State_Status restoreState(LV2_Handle handle, LV2_State_Retrieve_Function retrieve,
                              LV2_State_Handle state, uint32_t, const LV2_Feature* const*) {
    Instance& in = instanceOf(handle);
    in.contract.reportPending();
    if (in.running.load(std::memory_order_acquire)) {
        in.contract.report(Misuse::WhileProcessing, "restore", false);
        return LV2_STATE_ERR_UNKNOWN;
    }
    if (!in.mapped) return LV2_STATE_ERR_NO_FEATURE;
    in.commitAllControls.store(true, std::memory_order_release);
    size_t size = 0;
    uint32_t type = 0;
    uint32_t flags = 0;
    const void* data = retrieve(state, in.urids.stateKey, &size, &type, &flags);
    if (data == nullptr) return LV2_STATE_SUCCESS;
    if (type != in.urids.atomChunk) return LV2_STATE_ERR_BAD_TYPE;
    return guarded(LV2_STATE_ERR_UNKNOWN, [&] {
        return PluginAccess::setChunk(*in.plugin, data, size) ? LV2_STATE_SUCCESS
                                                              : LV2_STATE_ERR_UNKNOWN;
    });
}

const LV2_State_Interface kStateInterface{saveState, restoreState};

// [any-thread]
const void* extensionData(const char* uri) {
    return std::strcmp(uri, LV2_STATE__interface) == 0 ? &kStateInterface : nullptr;
}

}  // namespace

bool lv2Describe(Lv2Entry& entry, const PluginInfo& info, PluginFactory factory) {
    if (info.ids.lv2Uri == nullptr || factory == nullptr) return false;
    const bool named = guarded(false, [&entry, &info] {
        entry.uri = info.ids.lv2Uri;
        entry.stateKey = lv2StateKey(entry.uri);
        return true;
    });
    if (!named) return false;
    entry.factory = factory;
    static_cast<LV2_Descriptor&>(entry) =
        LV2_Descriptor{entry.uri.c_str(), instantiate, connectPort,  activate, run,
                       deactivate,        cleanup,     extensionData};
    return true;
}

const LV2_Descriptor* lv2Descriptor(const PluginInfo& info, PluginFactory factory) {
    // Lives as long as the library, like the descriptor LV2 hands out.
    static Lv2Entry entry;
    static const bool described = lv2Describe(entry, info, factory);
    return described ? &entry : nullptr;
}

}  // namespace mpc
