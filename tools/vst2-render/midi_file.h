// Standard MIDI Files (format 0 and 1, ticks per quarter note) read into what
// a render needs: the channel messages of every track merged in time order,
// the tempo map and the time signatures. Everything else (system exclusive,
// text, SMPTE offsets) is skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace vst2render {

// A file that is not a Standard MIDI File, or a damaged one; what() says where
// and why, without the file's name.
class MidiError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One channel message (note, key pressure, controller, program, channel
// pressure, pitch bend), with its running status resolved.
struct MidiMessage {
    uint64_t tick = 0;
    uint8_t bytes[3] = {0, 0, 0};
};

struct TempoChange {
    uint64_t tick = 0;
    uint32_t microsPerQuarter = 500000;
};

struct MeterChange {
    uint64_t tick = 0;
    int numerator = 4;
    int denominator = 4;
};

struct MidiFile {
    int format = 0;
    int ticksPerQuarter = 0;
    std::vector<MidiMessage> messages;  // by tick; equal ticks in track, then file order
    std::vector<TempoChange> tempos;    // by tick, the first at tick 0
    std::vector<MeterChange> meters;    // by tick, the first at tick 0
    uint64_t endTick = 0;               // the last track's end
};

// Throws MidiError for anything but a well-formed format 0 or 1 file.
MidiFile parseMidi(const uint8_t* bytes, size_t size);

// Reads and parses `path`; throws Failure naming the file.
MidiFile readMidiFile(const std::string& path);

// Where ticks fall in samples, and what a host's transport shows there.
class TempoMap {
public:
    TempoMap(const MidiFile& file, double sampleRate);

    // The first sample at or after `tick`'s time; the same on every processor.
    int64_t sampleOf(uint64_t tick) const;

    struct Position {
        double ppq = 0.0;       // quarter notes from the start
        double tempo = 120.0;   // beats per minute
        double barStart = 0.0;  // ppq of the bar that holds `ppq`
        int numerator = 4;
        int denominator = 4;
    };
    Position at(int64_t sample) const;

private:
    struct Segment {
        uint64_t tick;
        double microTicks;  // microseconds times ticks per quarter, to `tick`
        uint32_t microsPerQuarter;
    };
    const Segment& segmentAtTick(uint64_t tick) const;
    double microTicksPerSecond() const;

    std::vector<Segment> segments;
    std::vector<MeterChange> meters;
    double rate;
    int ticksPerQuarter;
};

}  // namespace vst2render
