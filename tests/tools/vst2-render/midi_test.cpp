// MIDI files: the reader on well-formed and damaged files, the tempo map, and
// renders that play a file into the fixture, whose instrument variant answers
// each note-on with an impulse at the note's offset and whose Time Probe shows
// the host's transport.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "render_fixture.h"
#include "tools/vst2-render/midi_file.h"

namespace {

using rendertest::readSound;
using rendertest::runTool;
using vst2render::MidiError;
using vst2render::parseMidi;
using vst2render::TempoMap;

// Writes the low bytes of value, most significant first, and drops any higher bytes:
// bigEndian(0x1234, 2) gives 0x12 then 0x34.
std::string bigEndian(uint32_t value, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return out;
}

// Builds a variable-length quantity of seven bits per byte, with the high bit set on every byte
// but the last. For 200, the low byte is 200 & 0x7F = 0x48, then 200 >> 7 = 1 goes in front as
// 0x81, which gives 0x81 0x48.
std::string quantity(uint32_t value) {
    std::string out(1, static_cast<char>(value & 0x7F));
    while ((value >>= 7) != 0) out.insert(out.begin(), static_cast<char>(0x80 | (value & 0x7F)));
    return out;
}

// One event: its delta time and bytes.
std::string event(uint32_t delta, const std::string& bytes) { return quantity(delta) + bytes; }
// Writes micros, the length of a quarter note in microseconds, as three big-endian bytes; the
// phrase uses 500000 for its 120 BPM and 1000000 for its 60 BPM.
std::string tempo(uint32_t delta, uint32_t micros) {
    return event(delta, "\xFF\x51\x03" + bigEndian(micros, 3));
}
// powerOfTwo is the denominator's exponent, so meter(0, 3, 2) is the 3/4 that the tempo map test
// reads back.
std::string meter(uint32_t delta, int numerator, int powerOfTwo) {
    return event(delta, std::string("\xFF\x58\x04", 3) + static_cast<char>(numerator) +
                            static_cast<char>(powerOfTwo) + std::string("\x18\x08", 2));
}
std::string note(uint32_t delta, int status, int key, int velocity) {
    return event(delta, std::string{static_cast<char>(status), static_cast<char>(key),
                                    static_cast<char>(velocity)});
}
const std::string kEnd = event(0, std::string("\xFF\x2F\x00", 3));

std::string chunk(const std::string& name, const std::string& body) {
    return name + bigEndian(static_cast<uint32_t>(body.size()), 4) + body;
}
// The header's track count comes from tracks.size(), so the two always agree; the fewer-tracks
// case writes its own header instead.
std::string smf(int format, int ticksPerQuarter, const std::vector<std::string>& tracks) {
    std::string file = chunk(
        "MThd", bigEndian(format, 2) + bigEndian(tracks.size(), 2) + bigEndian(ticksPerQuarter, 2));
    for (const std::string& body : tracks) file += chunk("MTrk", body);
    return file;
}

vst2render::MidiFile parse(const std::string& bytes) {
    return parseMidi(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

constexpr int kTicks = 480;
constexpr int kRate = 48000;
constexpr int kVelocity = 127;

// Four quarter notes: 120 BPM for two beats, then 60 BPM; three beats to the
// bar from the start. Notes at 0, 0.5, 1 and 2 s, each half a beat long.
struct At {
    uint32_t tick;
    std::string bytes;
};
// Turns absolute ticks into deltas. The events are sorted first because e.tick - now is unsigned
// and would wrap if a later event came first, and the stable sort keeps the given order among
// equal ticks. The bytes must carry no delta of their own.
std::string track(std::vector<At> events) {
    std::stable_sort(events.begin(), events.end(),
                     [](const At& a, const At& b) { return a.tick < b.tick; });
    std::string body;
    uint32_t now = 0;
    for (const At& e : events) {
        body += event(e.tick - now, e.bytes);
        now = e.tick;
    }
    return body + kEnd;
}
std::string noteBytes(int status, int key, int velocity) {
    return std::string{static_cast<char>(status), static_cast<char>(key),
                       static_cast<char>(velocity)};
}

// Format 0 merges the conductor into the notes before track() sorts them. At tick 960, the note-on
// of key 62 stays ahead of the second tempo because the notes were added first.
std::string phrase(int format) {
    std::vector<At> conductor = {
        {0, meter(0, 3, 2)}, {0, tempo(0, 500000)}, {2 * kTicks, tempo(0, 1000000)}};
    std::vector<At> notes;
    for (uint32_t i = 0; i < 4; ++i) {
        notes.push_back({i * kTicks, noteBytes(0x90, 60 + i, kVelocity)});
        notes.push_back({i * kTicks + kTicks / 2, noteBytes(0x80, 60 + i, 0)});
    }
    for (At& e : conductor) e.bytes.erase(0, 1);  // made with a delta of 0: dropped here
    if (format == 0) {
        notes.insert(notes.end(), conductor.begin(), conductor.end());
        return smf(0, kTicks, {track(notes)});
    }
    // The notes track in running status: note-on with velocity 0 ends a note.
    std::string body = event(0, noteBytes(0x90, 60, kVelocity));
    // Only the first note-on carries the 0x90 status byte, and each later event is just a key and
    // a velocity. Note 60+i ends 240 ticks after it starts and note 61+i starts 240 ticks later,
    // so the events fall on ticks 0, 240, … 1680.
    for (uint32_t i = 0; i < 4; ++i) {
        body += event(i == 0 ? kTicks / 2 : kTicks / 2, std::string{static_cast<char>(60 + i), 0});
        if (i < 3)
            body += event(kTicks / 2,
                          std::string{static_cast<char>(61 + i), static_cast<char>(kVelocity)});
    }
    return smf(1, kTicks, {track(conductor), body + kEnd});
}
// Note-ons fall on ticks 0, 480, 960 and 1440. The first two beats at 120 BPM take 1 s, so tick
// 1440, one beat past 960 at 60 BPM, is at 2 s, or 96000 frames.
const std::vector<int64_t> kOnsets = {0, kRate / 2, kRate, 2 * kRate};
constexpr int64_t kSongFrames =
    5 * kRate / 2;  // the last note ends half a beat at 60 BPM after 2 s

TEST(MidiFile, BothFormatsGiveTheSameMessagesInTimeOrder) {
    for (int format : {0, 1}) {
        SCOPED_TRACE(format);
        const vst2render::MidiFile file = parse(phrase(format));
        EXPECT_EQ(file.format, format);
        ASSERT_EQ(file.messages.size(), 8u);
        for (size_t i = 0; i < 8; ++i) {
            const auto& m = file.messages[i];
            EXPECT_EQ(m.tick, i * kTicks / 2) << i;
            // Format 1 ends notes with a note-on at velocity 0, so every status there is 0x90;
            // format 0 alternates 0x90 and 0x80.
            EXPECT_EQ(m.bytes[0], i % 2 == 0 || format == 1 ? 0x90 : 0x80) << i;
            EXPECT_EQ(m.bytes[1], 60 + i / 2) << i;
            EXPECT_EQ(m.bytes[2], i % 2 == 0 ? kVelocity : 0) << i;
        }
        // End-of-track follows the last note-off with a delta of 0, so both formats end at 7 × 240
        // = 1680.
        EXPECT_EQ(file.endTick, 7u * kTicks / 2);
        ASSERT_EQ(file.tempos.size(), 2u);
        EXPECT_EQ(file.tempos[1].tick, 2u * kTicks);
        ASSERT_EQ(file.meters.size(), 1u);
        EXPECT_EQ(file.meters[0].numerator, 3);
    }
}

TEST(MidiFile, SkipsWhatIsNotPlayedAndDefaultsTheMaps) {
    // A system exclusive message, a text event and a chunk of another kind
    // between the tracks; no tempo or meter: 120 BPM in 4/4.
    const std::string body = event(0, std::string("\xF0\x03\x7E\x01\xF7", 5)) +
                             event(0, "\xFF\x01\x02hi") + note(10, 0xE3, 0x00, 0x40) +
                             event(5, std::string("\xC1\x05", 2)) + kEnd;
    // Format 1, one track, 96 ticks per quarter, with a chunk of unknown type between the header
    // and the track that the reader must step over by its length.
    const std::string bytes = chunk("MThd", bigEndian(1, 2) + bigEndian(1, 2) + bigEndian(96, 2)) +
                              chunk("XFIH", "foreign") + chunk("MTrk", body);
    const vst2render::MidiFile file = parse(bytes);
    // The sysex and text events have deltas of 0, so the pitch bend lands at tick 10 and the
    // program change 5 ticks later, at 15.
    ASSERT_EQ(file.messages.size(), 2u);
    EXPECT_EQ(file.messages[0].bytes[0], 0xE3);  // pitch bend, two data bytes
    EXPECT_EQ(file.messages[0].bytes[2], 0x40);
    EXPECT_EQ(file.messages[1].tick, 15u);  // program change, one data byte
    EXPECT_EQ(file.messages[1].bytes[1], 5);
    EXPECT_EQ(file.tempos.front().microsPerQuarter, 500000u);
    EXPECT_EQ(file.meters.front().numerator, 4);
}

TEST(MidiFile, DamagedFilesSayWhatIsWrong) {
    const std::string good = phrase(1);
    const std::string track = note(0, 0x90, 60, 100) + kEnd;
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    // Each case breaks one rule, and only a substring of the message is pinned. Dropping the last
    // 7 bytes leaves the second track shorter than its chunk length claims. The day-long file
    // pairs one tick per quarter with the largest three-byte tempo and a delta of 2^28 - 1 ticks.
    const Case cases[] = {
        {"empty", "", "does not start with a MIDI file header"},
        {"a WAV file", "RIFF\x24\0\0\0WAVEfmt ", "does not start with a MIDI file header"},
        {"cut in the header", good.substr(0, 10), "it ends in the middle"},
        {"cut in a track", good.substr(0, good.size() - 7), "track 2 claims"},
        {"fewer tracks than listed",
         chunk("MThd", bigEndian(1, 2) + bigEndian(3, 2) + bigEndian(96, 2)) + chunk("MTrk", track),
         "its header lists 3 tracks but the file ends after 1"},
        {"format 2", smf(2, 96, {track}), "format 2"},
        {"SMPTE time", smf(1, 0xE728, {track}), "SMPTE"},
        {"no ticks", smf(1, 0, {track}), "0 ticks per quarter note"},
        {"format 0 with two tracks", smf(0, 96, {track, track}), "format 0 but its header lists 2"},
        {"data byte first", smf(0, 96, {event(0, "\x40\x40") + kEnd}),
         "a data byte where an event"},
        {"data byte above 127", smf(0, 96, {note(0, 0x90, 0x90, 1) + kEnd}),
         "a data byte above 127"},
        {"five-byte delta", smf(0, 96, {"\x81\x81\x81\x81\x01" + kEnd}), "runs over four bytes"},
        {"a delta time and no event", smf(0, 96, {"\x05"}),
         "track 1, byte 1: it ends in the middle"},
        {"event cut at the track's end", smf(0, 96, {event(0, "\x90\x3C")}), "track 1, byte 3"},
        {"tempo of two bytes", smf(0, 96, {event(0, "\xFF\x51\x02\x07\xA1") + kEnd}),
         "a tempo event holds 2 bytes"},
        {"tempo of zero", smf(0, 96, {tempo(0, 0) + kEnd}), "a tempo of 0"},
        {"meter over 2^9", smf(0, 96, {meter(0, 4, 9) + kEnd}), "a time signature of 4/2^9"},
        {"system message in a file", smf(0, 96, {event(0, "\xF8") + kEnd}),
         "has no place in a file"},
        {"a day long",
         smf(0, 1, {tempo(0, 0xFFFFFF) + event(0x0FFFFFFF, std::string("\xFF\x2F\x00", 3))}),
         "a file of more than 6 hours"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            parse(c.bytes);
            ADD_FAILURE() << "accepted";
        } catch (const MidiError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

TEST(TempoMap, PlacesTicksAndShowsTheTransport) {
    const vst2render::MidiFile file = parse(phrase(1));
    const TempoMap map(file, kRate);
    for (size_t i = 0; i < kOnsets.size(); ++i) {
        EXPECT_EQ(map.sampleOf(file.messages[2 * i].tick), kOnsets[i]) << i;
    }
    EXPECT_EQ(map.sampleOf(file.endTick), kSongFrames);
    struct Case {
        int64_t sample;
        double ppq, tempo, barStart;
    };
    // At 120 BPM a quarter lasts 24000 frames, so kRate / 4 is 0.5 ppq. After 1 s each quarter
    // takes 48000 frames, so 2 s is 3 ppq: three beats fill the first 3/4 bar, and barStart moves
    // to 3.
    const Case cases[] = {
        {0, 0.0, 120.0, 0.0},
        {kRate / 4, 0.5, 120.0, 0.0},
        {kRate, 2.0, 60.0, 0.0},          // the tempo changes here
        {3 * kRate / 2, 2.5, 60.0, 0.0},  // still the first bar of three beats
        {2 * kRate, 3.0, 60.0, 3.0},      // the second bar starts
        {9 * kRate / 4, 3.25, 60.0, 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sample);
        const TempoMap::Position at = map.at(c.sample);
        EXPECT_DOUBLE_EQ(at.ppq, c.ppq);
        EXPECT_DOUBLE_EQ(at.tempo, c.tempo);
        EXPECT_DOUBLE_EQ(at.barStart, c.barStart);
        EXPECT_EQ(at.numerator, 3);
        EXPECT_EQ(at.denominator, 4);
    }
}

class MidiRender : public ::testing::Test {
protected:
    void SetUp() override {
        // The input is 1 s of constant 0.25 in stereo, read by the effect test and by the
        // instrument-without-MIDI case.
        rendertest::writeFile(midi, phrase(1));
        ASSERT_TRUE(rendertest::writeSound(in, SF_FORMAT_WAV | SF_FORMAT_FLOAT, kRate,
                                           vsthost::Channels(2, std::vector<float>(kRate, 0.25f))));
        rendertest::writeFile(dir.path("format0.mid"), phrase(0));
    }

    rendertest::Sound render(const std::vector<std::string>& extra) {
        // runTool gets the full command, so the render verb is written here; the instrument takes
        // only an output and the MIDI file. A nonzero status is recorded, but the output is still
        // read.
        std::vector<std::string> args = {"render", FIXTURE_INSTRUMENT_PLUGIN, out, "--midi", midi};
        args.insert(args.end(), extra.begin(), extra.end());
        const auto result = runTool(args);
        EXPECT_EQ(result.status, 0) << result.err;
        return readSound(out);
    }

    rendertest::ScratchDir dir;
    std::string midi = dir.path("phrase.mid");
    std::string out = dir.path("out.wav");
    std::string in = dir.path("in.wav");
};

// Where the output is not silent.
std::vector<int64_t> soundingFrames(const std::vector<float>& channel) {
    std::vector<int64_t> at;
    // The instrument variant answers note-ons only with impulses, so these indices are the onset
    // frames.
    for (size_t i = 0; i < channel.size(); ++i) {
        if (channel[i] != 0.0f) at.push_back(static_cast<int64_t>(i));
    }
    return at;
}

TEST_F(MidiRender, NotesSoundAtTheirFrameWhateverTheBlockSize) {
    std::vector<float> first;
    // 512 and 4096 do not divide 24000, so onsets fall inside a block and must still land on their
    // exact frame. Every block size must give the same samples as the first.
    for (const char* block : {"32", "100", "512", "4096"}) {
        SCOPED_TRACE(block);
        const rendertest::Sound sound = render({"--block", block, "--tail", "0"});
        ASSERT_EQ(sound.channels.size(), 2u);
        EXPECT_EQ(sound.info.samplerate, kRate);
        EXPECT_EQ((sound.info.format & SF_FORMAT_SUBMASK), SF_FORMAT_FLOAT);
        EXPECT_EQ(static_cast<int64_t>(sound.channels[0].size()), kSongFrames);
        EXPECT_EQ(soundingFrames(sound.channels[0]), kOnsets);
        EXPECT_EQ(sound.channels[1], sound.channels[0]);
        if (first.empty()) first = sound.channels[0];
        EXPECT_EQ(sound.channels[0], first);
    }
    // Format 0 plays the same, at another rate the same times.
    rendertest::writeFile(midi, phrase(0));
    EXPECT_EQ(soundingFrames(render({"--tail", "0"}).channels[0]), kOnsets);
    std::vector<int64_t> at44;
    // Onsets rescale by 44100 / 48000, so 24000 becomes 22050 and 48000 becomes 44100.
    for (int64_t onset : kOnsets) at44.push_back(onset * 44100 / kRate);
    EXPECT_EQ(soundingFrames(render({"--tail", "0", "--rate", "44100"}).channels[0]), at44);
}

TEST_F(MidiRender, TheTailFollowsTheSongAndTheTransportFollowsTheTempoMap) {
    // The fixture reports a tail of 480 samples.
    EXPECT_EQ(static_cast<int64_t>(render({}).channels[0].size()), kSongFrames + 480);
    // Time Probe: the left output is each call's samplePos, the right its ppqPos.
    const rendertest::Sound probe =
        render({"--set-normalized", "4=1", "--block", "100", "--tail", "0"});
    ASSERT_EQ(probe.channels.size(), 2u);
    for (int64_t start = 0; start < kSongFrames; start += 100) {
        SCOPED_TRACE(start);
        const double seconds = static_cast<double>(start) / kRate;
        // Quarters pass at 2 per second until 1 s, then at 1 per second.
        const double ppq = seconds <= 1.0 ? 2.0 * seconds : 2.0 + (seconds - 1.0);
        // Every onset frame is a multiple of 100, so with 100-frame blocks an impulse can only sit
        // on a block's first frame; the next frame holds the probe's value alone.
        const auto i = static_cast<size_t>(start + 1);  // past an onset's impulse
        ASSERT_EQ(probe.channels[0][i], static_cast<float>(start));
        ASSERT_NEAR(probe.channels[1][i], ppq, 1e-5);
    }
}

TEST_F(MidiRender, AnEffectGetsItsInputAndTheMidi) {
    const auto result = runTool({"render", FIXTURE_PLUGIN, in, out, "--midi", midi, "--tail", "0"});
    ASSERT_EQ(result.status, 0) << result.err;
    const rendertest::Sound sound = readSound(out);
    ASSERT_EQ(sound.channels[0].size(), static_cast<size_t>(kRate));  // the input's length
    for (size_t i = 0; i < sound.channels[0].size(); ++i) {
        // The effect adds 1 to the input at each note-on. Only the onsets at 0 and 0.5 s fall
        // within the input's 48000 frames, because the one at frame 48000 is past the last index.
        const bool onset = i == 0 || i == kRate / 2;
        ASSERT_EQ(sound.channels[0][i], onset ? 1.25f : 0.25f) << i;
    }
}

TEST_F(MidiRender, MistakesAreNamed) {
    // 40 bytes end inside the first track, so its chunk length claims more than the file holds.
    rendertest::writeFile(dir.path("cut.mid"), phrase(1).substr(0, 40));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    // The --rate case expects status 2 where the others expect 1. The last case names the MIDI
    // file as the output and forces WAV with --type, and it must be refused.
    const Case cases[] = {
        {"damaged MIDI file",
         {FIXTURE_INSTRUMENT_PLUGIN, out, "--midi", dir.path("cut.mid")},
         1,
         "'" + dir.path("cut.mid") + "' is not a MIDI file that can be played: track 1 claims"},
        {"missing MIDI file",
         {FIXTURE_INSTRUMENT_PLUGIN, out, "--midi", dir.path("none.mid")},
         1,
         "cannot read the MIDI file '" + dir.path("none.mid") + "'"},
        {"an instrument without MIDI",
         {FIXTURE_INSTRUMENT_PLUGIN, in, out},
         1,
         "it is an instrument; play it a MIDI file with 'render PLUGIN OUT --midi FILE'"},
        {"--rate beside an input",
         {FIXTURE_PLUGIN, in, out, "--midi", midi, "--rate", "44100"},
         2,
         "--rate sets the rate of a render from MIDI alone"},
        {"the MIDI file as the output",
         {FIXTURE_INSTRUMENT_PLUGIN, midi, "--midi", midi, "--type", "wav"},
         1,
         "it is the MIDI file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = rendertest::runRender(c.args);
        EXPECT_EQ(result.status, c.status);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
    // The refused case must leave the MIDI file's bytes as they were.
    EXPECT_EQ(rendertest::readFile(midi), phrase(1));
}

}  // namespace
