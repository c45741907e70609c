/*
 * Parses a Standard MIDI File of format 0 or 1, timed in quarter-note ticks, into channel
 * messages, tempo changes and time signatures, and converts between ticks and sample frames.
 * readMidiFile loads the bytes under a size cap. parseMidi reads the header and then each MTrk
 * chunk through a bounds-checked Cursor, and settle sorts the merged events and gives both maps an
 * entry at tick 0. TempoMap turns the tempo list into segments of accumulated microticks, which
 * sampleOf and at search in either direction. Parse errors are MidiErrors, rewrapped by
 * readMidiFile as a Failure naming the path.
 */
#include "tools/vst2-render/midi_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tools/vst2-render/failure.h"

namespace vst2render {

namespace {

constexpr size_t kLargestFile = 64u << 20;    // far beyond any song; a larger file is not one
constexpr double kLongestSeconds = 6 * 3600;  // a render longer than this is a damaged file
constexpr uint32_t kDefaultMicrosPerQuarter = 500000;  // 120 BPM until a tempo event says
constexpr double kMicrosPerSecond = 1e6;

// Reads `count` bytes as one unsigned big-endian number; 00 00 01 E0 gives 480.
uint32_t bigEndian(const uint8_t* bytes, int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
    return value;
}

// Bytes of one chunk, read front to back; every overrun is a MidiError naming `where`.
class Cursor {
public:
    Cursor(const uint8_t* bytes, size_t size, std::string name)
        : data(bytes), length(size), where(std::move(name)) {}

    bool atEnd() const { return pos >= length; }
    size_t remaining() const { return length - pos; }
    uint8_t byte() {
        need(1);
        return data[pos++];
    }
    uint8_t peek() const {
        need(1);
        return data[pos];
    }
    const uint8_t* take(size_t count) {
        need(count);
        const uint8_t* start = data + pos;
        pos += count;
        return start;
    }
    // Reads a variable-length quantity: seven bits per byte, with the high bit set on every byte
    // but the last. For example, 0x81 0x00 gives 128. A fifth byte is refused, so the value stays
    // below 2^28.
    uint32_t quantity() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const uint8_t b = byte();
            value = (value << 7) | (b & 0x7F);
            if ((b & 0x80) == 0) return value;
        }
        fail("a variable-length number runs over four bytes");
    }
    [[noreturn]] void fail(const std::string& why) const {
        throw MidiError(where + ", byte " + std::to_string(pos) + ": " + why);
    }

private:
    void need(size_t count) const {
        // Written as length - pos so that a huge count from the file cannot wrap around; pos never
        // exceeds length, so this subtraction cannot wrap either.
        if (length - pos < count) fail("it ends in the middle of an event");
    }

    const uint8_t* data;
    size_t length;
    size_t pos = 0;
    std::string where;
};

// Data bytes a channel message of this status carries.
int dataBytes(uint8_t status) {
    // Program change (0xC0) and channel pressure (0xD0) carry one data byte; the other channel
    // statuses carry two.
    const uint8_t kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

// Keeps only end of track (0x2F), tempo (0x51) and time signature (0x58); other meta types are
// skipped whole. Setting `ended` stops the track reader even when bytes follow.
void readMeta(Cursor& track, uint64_t tick, MidiFile& file, bool& ended) {
    const uint8_t type = track.byte();
    const uint32_t size = track.quantity();
    const uint8_t* body = track.take(size);
    if (type == 0x2F) {
        ended = true;
    } else if (type == 0x51) {
        if (size != 3) track.fail("a tempo event holds " + std::to_string(size) + " bytes, not 3");
        const uint32_t micros = bigEndian(body, 3);
        // A zero tempo is refused because TempoMap::at divides by microsPerQuarter.
        if (micros == 0) track.fail("a tempo of 0 microseconds per quarter note");
        file.tempos.push_back({tick, micros});
    } else if (type == 0x58) {
        if (size < 2) track.fail("a time signature holds fewer than 2 bytes");
        // The denominator is stored as a power-of-two exponent; exponents above 7 are refused,
        // which caps the denominator at 128.
        if (body[0] == 0 || body[1] > 7) {
            track.fail("a time signature of " + std::to_string(body[0]) + "/2^" +
                       std::to_string(body[1]));
        }
        file.meters.push_back({tick, body[0], 1 << body[1]});
    }
}

// Ticks add up from delta times, so each message's tick is absolute within its track.
void readTrack(Cursor track, MidiFile& file) {
    uint64_t tick = 0;
    uint8_t running = 0;
    bool ended = false;
    while (!ended && !track.atEnd()) {
        tick += track.quantity();
        uint8_t status = track.peek();
        // A data byte where a status belongs means running status, so the previous channel status
        // repeats. Meta and system exclusive events clear it, so a data byte right after one of
        // them fails.
        if (status < 0x80) {
            if (running == 0) track.fail("a data byte where an event should start");
            status = running;
        } else {
            track.byte();
        }
        if (status == 0xFF) {
            readMeta(track, tick, file, ended);
            running = 0;
        } else if (status == 0xF0 || status == 0xF7) {
            track.take(track.quantity());  // system exclusive: not played
            running = 0;
        } else if (status >= 0xF0) {
            track.fail("status byte " + std::to_string(status) + " has no place in a file");
        } else {
            running = status;
            MidiMessage message;
            message.tick = tick;
            message.bytes[0] = status;
            for (int i = 1; i <= dataBytes(status); ++i) {
                message.bytes[i] = track.byte();
                if (message.bytes[i] >= 0x80) track.fail("a data byte above 127");
            }
            file.messages.push_back(message);
        }
    }
    // The song ends at the latest tick reached by any track, whether or not that track had an
    // end-of-track event.
    file.endTick = std::max(file.endTick, tick);
}

void readHeader(Cursor& whole, MidiFile& file, int& tracks) {
    // Checked before take, so that a short or foreign file gets this message rather than an
    // overrun at a byte offset.
    if (whole.remaining() < 8 || std::memcmp(whole.take(4), "MThd", 4) != 0) {
        throw MidiError("it does not start with a MIDI file header (MThd)");
    }
    const uint32_t size = bigEndian(whole.take(4), 4);
    if (size < 6) whole.fail("the header is " + std::to_string(size) + " bytes long, not 6");
    // A header longer than 6 bytes is accepted; taking its whole declared size skips the extra
    // bytes.
    const uint8_t* header = whole.take(size);
    file.format = static_cast<int>(bigEndian(header, 2));
    tracks = static_cast<int>(bigEndian(header + 2, 2));
    const uint32_t division = bigEndian(header + 4, 2);
    if (file.format > 1) {
        throw MidiError("it is of format " + std::to_string(file.format) +
                        " (independent sequences); only formats 0 and 1 are played");
    }
    // The top bit of the division marks SMPTE timing; without that bit, the division is the number
    // of ticks per quarter note.
    if ((division & 0x8000) != 0) {
        throw MidiError(
            "its times are in SMPTE frames; only files timed in quarter notes are played");
    }
    if (division == 0) throw MidiError("its header gives 0 ticks per quarter note");
    if (tracks == 0) throw MidiError("its header lists no tracks");
    if (file.format == 0 && tracks != 1) {
        throw MidiError("it is of format 0 but its header lists " + std::to_string(tracks) +
                        " tracks");
    }
    file.ticksPerQuarter = static_cast<int>(division);
}

// Adds up time tempo by tempo and needs the tempos sorted, which settle does first. At 480 ticks
// per quarter and the default tempo, tick 960 falls at 1 second.
double seconds(const MidiFile& file, uint64_t tick) {
    double micros = 0.0;
    uint64_t at = 0;
    uint32_t tempo = kDefaultMicrosPerQuarter;
    for (const TempoChange& change : file.tempos) {
        if (change.tick >= tick) break;
        micros += static_cast<double>(change.tick - at) * tempo;
        at = change.tick;
        tempo = change.microsPerQuarter;
    }
    micros += static_cast<double>(tick - at) * tempo;
    return micros / file.ticksPerQuarter / kMicrosPerSecond;
}

// Orders the merged events and gives the maps a first entry at tick 0.
void settle(MidiFile& file) {
    const auto byTick = [](const auto& a, const auto& b) { return a.tick < b.tick; };
    // stable_sort keeps the read order among events on one tick, so of two tempo changes on the
    // same tick, the later one read wins in TempoMap.
    std::stable_sort(file.messages.begin(), file.messages.end(), byTick);
    std::stable_sort(file.tempos.begin(), file.tempos.end(), byTick);
    std::stable_sort(file.meters.begin(), file.meters.end(), byTick);
    // An entry at tick 0 lets TempoMap always step back one from upper_bound without leaving the
    // list.
    if (file.tempos.empty() || file.tempos.front().tick != 0)
        file.tempos.insert(file.tempos.begin(), TempoChange{0, kDefaultMicrosPerQuarter});
    if (file.meters.empty() || file.meters.front().tick != 0)
        file.meters.insert(file.meters.begin(), MeterChange{0, 4, 4});
    const double length = seconds(file, file.endTick);
    if (length > kLongestSeconds) {
        throw MidiError("it lasts " + std::to_string(static_cast<long long>(length / 3600)) +
                        " hours; a file of more than 6 hours is taken for a damaged one");
    }
}

}  // namespace

MidiFile parseMidi(const uint8_t* bytes, size_t size) {
    MidiFile file;
    Cursor whole(bytes, size, "the header");
    int tracks = 0;
    readHeader(whole, file, tracks);
    int found = 0;
    // Only MTrk chunks count toward the header's track count; other chunks are skipped, and chunks
    // after the last track are never read.
    while (found < tracks) {
        if (whole.atEnd()) {
            throw MidiError("its header lists " + std::to_string(tracks) +
                            " tracks but the file ends after " + std::to_string(found));
        }
        const std::string where = "track " + std::to_string(found + 1);
        if (whole.remaining() < 8) throw MidiError(where + ": the file ends in its chunk header");
        const uint8_t* name = whole.take(8);
        const uint32_t length = bigEndian(name + 4, 4);
        // Compared with what remains, so a large length cannot overflow a position sum.
        if (length > whole.remaining()) {
            throw MidiError(where + " claims " + std::to_string(length) + " bytes, but only " +
                            std::to_string(whole.remaining()) +
                            " follow: the file is cut short or damaged");
        }
        const uint8_t* body = whole.take(length);
        if (std::memcmp(name, "MTrk", 4) != 0) continue;  // a chunk of another kind: skipped
        readTrack(Cursor(body, length, where), file);
        ++found;
    }
    settle(file);
    return file;
}

MidiFile readMidiFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure("cannot read the MIDI file " + quoted(path));
    std::vector<uint8_t> bytes;
    char chunk[65536];
    // A final partial read sets the fail bit but leaves gcount above 0, so its bytes are kept; the
    // next read gets none and ends the loop.
    while (in.read(chunk, sizeof(chunk)) || in.gcount() > 0) {
        bytes.insert(bytes.end(), chunk, chunk + in.gcount());
        // Checked as bytes arrive, so an oversized file is refused without being read whole.
        if (bytes.size() > kLargestFile) {
            throw Failure(quoted(path) + " is larger than 64 MiB: not a MIDI file this tool plays");
        }
    }
    // bad() tells a read error apart from the normal end of file, which also stops the loop.
    if (in.bad()) throw Failure("cannot read the MIDI file " + quoted(path));
    try {
        return parseMidi(bytes.data(), bytes.size());
    } catch (const MidiError& error) {
        throw Failure(quoted(path) + " is not a MIDI file that can be played: " + error.what());
    }
}

// ---------------------------------------------------------------- TempoMap

TempoMap::TempoMap(const MidiFile& file, double sampleRate)
    : meters(file.meters), rate(sampleRate), ticksPerQuarter(file.ticksPerQuarter) {
    double microTicks = 0.0;  // integers below 2^53: exact
    uint64_t at = 0;
    uint32_t tempo = kDefaultMicrosPerQuarter;
    // Each segment stores its start tick and the microticks (ticks times microseconds per quarter)
    // accumulated before it, so nothing is divided until a frame is wanted.
    for (const TempoChange& change : file.tempos) {
        microTicks += static_cast<double>(change.tick - at) * tempo;
        at = change.tick;
        tempo = change.microsPerQuarter;
        segments.push_back({at, microTicks, tempo});
    }
}

// Example: 480,000,000 microticks per second at 480 ticks per quarter.
double TempoMap::microTicksPerSecond() const { return kMicrosPerSecond * ticksPerQuarter; }

const TempoMap::Segment& TempoMap::segmentAtTick(uint64_t tick) const {
    // The segment before the first one that starts after `tick` is the one holding it.
    const auto after = std::upper_bound(segments.begin(), segments.end(), tick,
                                        [](uint64_t t, const Segment& s) { return t < s.tick; });
    return *std::prev(after);
}

// At 480 ticks per quarter, 500000 microseconds per quarter and 48 kHz, tick 480 gives 240,000,000
// microticks; 240,000,000 × 48000 / 480,000,000 gives frame 24000.
int64_t TempoMap::sampleOf(uint64_t tick) const {
    const Segment& segment = segmentAtTick(tick);
    const double microTicks =
        segment.microTicks + static_cast<double>(tick - segment.tick) * segment.microsPerQuarter;
    // Multiplied first: whole products stay exact, so whole results come out whole.
    return std::llround(microTicks * rate / microTicksPerSecond());
}

// Inverse of sampleOf, searched by microticks: with the same numbers, frame 24000 gives
// 240,000,000 microticks, tick 480 and ppq 1.0.
TempoMap::Position TempoMap::at(int64_t sample) const {
    const double microTicks = static_cast<double>(sample) * microTicksPerSecond() / rate;
    const auto after =
        std::upper_bound(segments.begin(), segments.end(), microTicks,
                         [](double m, const Segment& s) { return m < s.microTicks; });
    const Segment& segment = *std::prev(after);
    Position position;
    const double ticks = static_cast<double>(segment.tick) +
                         (microTicks - segment.microTicks) / segment.microsPerQuarter;
    position.ppq = ticks / ticksPerQuarter;
    // Tempo in beats per minute; 500000 microseconds per quarter gives 120.
    position.tempo = 60.0 * kMicrosPerSecond / segment.microsPerQuarter;
    const auto meterAfter = std::upper_bound(
        meters.begin(), meters.end(), ticks,
        [](double t, const MeterChange& m) { return t < static_cast<double>(m.tick); });
    const MeterChange& meter = *std::prev(meterAfter);
    const double meterStart = static_cast<double>(meter.tick) / ticksPerQuarter;
    // Bar length in quarter notes: 4 for 4/4, 3 for 6/8.
    const double barLength = 4.0 * meter.numerator / meter.denominator;
    // Bars count from the latest time signature change; with 4/4 from tick 0, ppq 9.5 lies in the
    // bar that starts at 8.
    position.barStart =
        meterStart + std::floor((position.ppq - meterStart) / barLength) * barLength;
    position.numerator = meter.numerator;
    position.denominator = meter.denominator;
    return position;
}

}  // namespace vst2render
