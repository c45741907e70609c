// Fuzz target: any bytes as a Standard MIDI File for vst2-render. Checks: the
// reader either refuses with MidiError or gives messages in time order with
// valid status and data bytes, maps that start at tick 0, and a tempo map
// whose frames never go back and whose transport stays finite and in its bar.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tools/vst2-render/midi_file.h"

namespace {

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

constexpr double kRate = 48000.0;
constexpr int64_t kLongestFrames = 6 * 3600 * 48000 + 1;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vst2render::MidiFile file;
    try {
        file = vst2render::parseMidi(data, size);
    } catch (const vst2render::MidiError&) {
        return 0;
    }
    require(file.format == 0 || file.format == 1, "only formats 0 and 1 are taken");
    require(file.ticksPerQuarter > 0, "ticks per quarter note are set");
    require(!file.tempos.empty() && file.tempos.front().tick == 0, "the tempo map starts at 0");
    require(!file.meters.empty() && file.meters.front().tick == 0, "the meters start at 0");
    const vst2render::TempoMap map(file, kRate);
    int64_t previous = 0;
    for (const vst2render::MidiMessage& message : file.messages) {
        require(message.bytes[0] >= 0x80 && message.bytes[0] < 0xF0, "a channel status byte");
        require(message.bytes[1] < 0x80 && message.bytes[2] < 0x80, "data bytes below 128");
        require(message.tick <= file.endTick, "messages end with the file");
        const int64_t frame = map.sampleOf(message.tick);
        require(frame >= previous, "frames never go back");
        previous = frame;
    }
    const int64_t end = map.sampleOf(file.endTick);
    require(end >= previous && end <= kLongestFrames,
            "the file ends after its messages, within 6 hours");
    for (int64_t frame : {int64_t{0}, end / 3, end}) {
        const vst2render::TempoMap::Position at = map.at(frame);
        require(std::isfinite(at.ppq) && at.ppq >= 0.0, "the position is a number");
        require(at.tempo > 0.0 && std::isfinite(at.tempo), "the tempo is a number");
        require(at.barStart <= at.ppq + 1e-9, "the bar starts at or before the position");
    }
    return 0;
}
