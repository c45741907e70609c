/*
 * Plays a parsed MIDI file into a plug-in. The constructor converts every message's tick to a
 * frame once. deliver, called before each processing call, sets the host transport from the tempo
 * map and queues the messages whose frames fall inside that call.
 */
#include "tools/vst2-render/midi_feed.h"

#include <algorithm>

#include "tools/vst2-render/failure.h"

namespace vst2render {

namespace {

constexpr int32_t kTimeFlags = mpc::kVstTransportPlaying | mpc::kVstPpqPosValid |
                               mpc::kVstTempoValid | mpc::kVstBarsValid | mpc::kVstTimeSigValid;
constexpr uint8_t kNoteOn = 0x90;

}  // namespace

MidiFeed::MidiFeed(const std::string& path, int rate)
    : shownName("the MIDI file " + quoted(path)),
      song(readMidiFile(path)),
      map(song, rate),
      list(song.messages.size()) {
    at.reserve(song.messages.size());
    for (const MidiMessage& message : song.messages) {
        // Messages are sorted by tick and sampleOf never decreases as the tick grows, so `at` is
        // sorted, which the binary search in deliver relies on.
        at.push_back(map.sampleOf(message.tick));
        hasNotes = hasNotes || ((message.bytes[0] & 0xF0) == kNoteOn && message.bytes[2] > 0);
    }
    length = std::max<sf_count_t>(map.sampleOf(song.endTick), 1);
}

void MidiFeed::deliver(vsthost::Effect& effect, int64_t start, size_t frames) {
    mpc::VstTimeInfo& time = effect.host().timeInfo();
    const TempoMap::Position position = map.at(start);
    time.samplePos = static_cast<double>(start);
    time.ppqPos = position.ppq;
    time.tempo = position.tempo;
    time.barStartPos = position.barStart;
    time.timeSigNumerator = position.numerator;
    time.timeSigDenominator = position.denominator;
    time.flags = kTimeFlags | (start == 0 ? mpc::kVstTransportChanged : 0);

    const int64_t end = start + static_cast<int64_t>(frames);
    list.clear();
    // The window is half-open: for start 1024 and 512 frames, a message at frame 1300 goes out
    // with offset 276, and one at 1536 waits for the next call.
    for (auto i = static_cast<size_t>(std::lower_bound(at.begin(), at.end(), start) - at.begin());
         i < at.size() && at[i] < end; ++i) {
        const uint8_t* bytes = song.messages[i].bytes;
        list.add(static_cast<int32_t>(at[i] - start), bytes[0], bytes[1], bytes[2]);
    }
    list.sendTo(effect);
}

}  // namespace vst2render
