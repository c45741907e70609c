// The block frame's splitting at event offsets, driven through PluginAccess
// as every format's adapter drives it: where the parts fall, what each part
// sees (channels, MIDI, transport), and when each event reaches the effect.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "framework/plugin_access.h"
#include "framework/processing.h"
#include "test_effect.h"

namespace {

using namespace mpc_test;
using mpc::BlockEvent;
using mpc::PluginAccess;
using Kind = mpc::BlockEvent::Kind;

// The events of one block from a list, as an adapter hands out its host's.
class ListedEvents final : public mpc::BlockEvents {
public:
    // Takes the list by value and moves it in, so a test may pass a temporary.
    explicit ListedEvents(std::vector<BlockEvent> list) : events(std::move(list)) {}
    // Hands out events in list order whatever their offsets. taken lets a test check how many the
    // frame pulled.
    bool next(BlockEvent& event) override {
        if (taken == events.size()) return false;
        event = events[taken++];
        return true;
    }
    std::vector<BlockEvent> events;
    size_t taken = 0;
};

// The kind defaults to Normalized, so a plain change has to say Kind::Plain.
BlockEvent change(int32_t offset, int32_t parameter, float value, Kind kind = Kind::Normalized) {
    BlockEvent e;
    e.kind = kind;
    e.offset = offset;
    e.parameter = parameter;
    e.value = value;
    return e;
}

// Stores only the address of time, so the reading has to outlive the processBlock call that uses
// it.
BlockEvent transport(int32_t offset, const mpc::HostTimeInfo& time) {
    BlockEvent e;
    e.kind = Kind::Transport;
    e.offset = offset;
    e.transport = &time;
    return e;
}

// Logs each part as "process <length>" and each change as "change <index>",
// and writes input + 100 x part number to its outputs, so that each part's
// channels are seen to start where the part does.
class SplitEffect : public RecordingEffect {
public:
    // a has the range 0 to 1 and b the range -10 to 10. The clamping test relies on both ranges.
    SplitEffect() {
        addParameter(floatParam("a", 0.0f, 1.0f, 0.0f));
        addParameter(floatParam("b", -10.0f, 10.0f, 0.0f));
        onProcess = [](RecordingEffect& self, mpc::ProcessContext& context) {
            self.log.back() = "process " + std::to_string(context.numSamples);
            // blocks already holds the current part, so its index is size - 1. For example, the
            // third part adds 200.
            const float mark = 100.0f * static_cast<float>(self.blocks.size() - 1);
            for (int32_t c = 0; c < context.numOutputs; ++c)
                for (int32_t i = 0; i < context.numSamples; ++i)
                    context.outputs[c][i] = context.inputs[c][i] + mark;
        };
    }
    // Lets the base record the change first, then logs it between the process entries.
    void parameterChanged(int32_t index, float plain) override {
        RecordingEffect::parameterChanged(index, plain);
        log.push_back("change " + std::to_string(index));
    }
};

// Inputs hold their sample numbers.
struct NumberedBuffers : StereoBuffers {
    // Each input sample holds its index in the block, so a part whose channels start at frame 6
    // reads 6 first.
    explicit NumberedBuffers(size_t size) : StereoBuffers(size) {
        for (auto& channel : in)
            for (size_t i = 0; i < size; ++i) channel[i] = static_cast<float>(i);
    }
};

// events are handed to the frame, parts are the expected part lengths in order, and log is the
// expected sequence of processes and changes.
struct SplitCase {
    const char* name;
    std::vector<BlockEvent> events;
    std::vector<int32_t> parts;
    std::vector<std::string> log;
};

TEST(BlockSplit, EventsSplitTheBlockWhereTheyFallAndApplyBetweenTheParts) {
    // Worked cases on 16 frames. Offsets 4, 4 and 10 give parts of 4, 6 and 6, with both offset-4
    // changes applied between the first two parts. Offset 0 applies before any part, and offset 16
    // applies after the last part without an empty part. An offset of -5 applies first. An offset
    // of 3 listed after 9 is applied at 9, and an offset of 40 applies at the end. Indexes -1 and
    // 2 split the block but reach no parameter.
    const std::vector<SplitCase> cases = {
        {"no events", {}, {16}, {"process 16"}},
        {"two at one offset, one later",
         {change(4, 0, 0.5f), change(4, 1, 0.25f), change(10, 0, 1.0f)},
         {4, 6, 6},
         {"process 4", "change 0", "change 1", "process 6", "change 0", "process 6"}},
        {"at the start and at the end",
         {change(0, 0, 0.5f), change(16, 1, 0.5f)},
         {16},
         {"change 0", "process 16", "change 1"}},
        {"before the start, out of order, past the end",
         {change(-5, 0, 0.1f), change(9, 0, 0.2f), change(3, 1, 0.3f), change(40, 0, 0.4f)},
         {9, 7},
         {"change 0", "process 9", "change 0", "change 1", "process 7", "change 0"}},
        {"an index that names no parameter still splits",
         {change(5, -1, 0.5f), change(7, 2, 0.5f)},
         {5, 2, 9},
         {"process 5", "process 2", "process 9"}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        SplitEffect fx;
        PluginAccess::activate(fx);
        // Clearing after activation keeps activation's own records out of the comparison.
        fx.clearRecords();
        NumberedBuffers buffers(16);
        ListedEvents events(c.events);

        PluginAccess::processBlock(fx, mpc::AudioBlock{buffers.inputs, buffers.outputs, 16}, {},
                                   &events);

        EXPECT_EQ(fx.log, c.log);
        // Every event is pulled, even those past the end.
        EXPECT_EQ(events.taken, c.events.size());
        ASSERT_EQ(fx.blocks.size(), c.parts.size());
        int32_t start = 0;
        for (size_t part = 0; part < c.parts.size(); ++part) {
            EXPECT_EQ(fx.blocks[part].context.numSamples, c.parts[part]);
            // Sample i of part p must read i + 100p. This shows that the part's channel pointers
            // start at its first frame.
            for (int32_t i = start; i < start + c.parts[part]; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    ASSERT_EQ(buffers.out[ch][static_cast<size_t>(i)],
                              static_cast<float>(i + 100 * part))
                        << "part " << part << " sample " << i;
            start += c.parts[part];
        }
    }
}

// Normalised 0.25 on a gives plain 0.25. Plain 4 on b stays 4, and plain 25 clamps to 10.
// Normalised 3 clamps to 1, and NaN becomes 0.
TEST(BlockSplit, ChangesArriveAsTheirKindSaysClampedIntoRange) {
    SplitEffect fx;
    fx.clearRecords();
    NumberedBuffers buffers(8);
    ListedEvents events({change(1, 0, 0.25f), change(2, 1, 4.0f, Kind::Plain),
                         change(3, 1, 25.0f, Kind::Plain), change(4, 0, 3.0f),
                         change(5, 0, std::nanf(""))});

    PluginAccess::processBlock(fx, mpc::AudioBlock{buffers.inputs, buffers.outputs, 8}, {},
                               &events);

    ASSERT_EQ(fx.changes.size(), 5u);
    const std::vector<std::pair<int32_t, float>> expected = {
        {0, 0.25f}, {1, 4.0f}, {1, 10.0f}, {0, 1.0f}, {0, 0.0f}};
    for (size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(fx.changes[k].index, expected[k].first) << k;
        EXPECT_FLOAT_EQ(fx.changes[k].plain, expected[k].second) << k;
    }
    // The last value given to a was NaN, which was repaired to 0. b ended at plain 10, the top of
    // its range.
    EXPECT_EQ(fx.normalizedValue(0), 0.0f);
    EXPECT_EQ(fx.normalizedValue(1), 1.0f);
}

TEST(BlockSplit, EachPartGetsItsOwnMidiAtOffsetsFromItsStart) {
    SplitEffect fx;
    fx.clearRecords();
    // The notes are queued out of order. The changes at 8 and 14 make the parts [0,8), [8,14) and
    // [14,16).
    for (int32_t offset : {12, 0, 5, 15, 8}) PluginAccess::queueMidi(fx, offset, 0x90, 60, 1);
    NumberedBuffers buffers(16);
    ListedEvents events({change(8, 0, 0.5f), change(14, 0, 0.5f)});

    PluginAccess::processBlock(fx, mpc::AudioBlock{buffers.inputs, buffers.outputs, 16}, {},
                               &events);

    ASSERT_EQ(fx.blocks.size(), 3u);
    // Part 0 gets 0 and 5. Notes 8 and 12 land in the part starting at 8, as 0 and 4. Note 15
    // lands in the last part as 1.
    const std::vector<std::vector<int32_t>> expected = {{0, 5}, {0, 4}, {1}};
    for (size_t part = 0; part < 3; ++part) {
        std::vector<int32_t> offsets;
        for (const mpc::MidiMessage& m : fx.blocks[part].midi) offsets.push_back(m.deltaFrames);
        EXPECT_EQ(offsets, expected[part]) << "part " << part;
    }
}

TEST(BlockSplit, WhatEachPartSendsLeavesAtItsFrameInTheBlock) {
    MidiSender fx;
    // The parts start at 0, 8 and 14, so the sent frames are 0, 1, 8, 9, 14 and 15 once shifted
    // back into the block.
    fx.toSend = 2;  // at offsets 0 and 1 of each part
    StereoBuffers buffers(16);
    ListedEvents events({change(8, 0, 0.5f), change(14, 0, 0.5f)});

    PluginAccess::processBlock(fx, mpc::AudioBlock{buffers.inputs, buffers.outputs, 16}, {},
                               &events);

    std::vector<int32_t> frames;
    const mpc::MidiEventQueue& sent = PluginAccess::outgoingMidi(fx);
    for (int32_t i = 0; i < sent.count; ++i) frames.push_back(sent.events[i].deltaFrames);
    EXPECT_EQ(frames, (std::vector<int32_t>{0, 1, 8, 9, 14, 15}));
}

// A host's transport playing at `tempo`, the bar starting at `barStart`.
mpc::HostTimeInfo rolling(double tempo, double ppq, double samples, double barStart = 0.0) {
    // Marks the reading valid, playing, and known in both tempo and position.
    mpc::HostTimeInfo time;
    time.valid = time.playing = time.tempoValid = time.ppqPositionValid = true;
    time.tempo = tempo;
    time.ppqPosition = ppq;
    time.samplePosition = samples;
    time.barStartPosition = barStart;
    return time;
}

TEST(BlockSplit, TheTransportRunsOnBetweenPartsAndATransportEventReplacesIt) {
    constexpr double kRate = 48000.0;
    const mpc::HostTimeInfo start = rolling(120.0, 1.0, 1000.0);
    const mpc::HostTimeInfo moved = rolling(120.0, 8.0, 5000.0, 8.0);

    SplitEffect fx;
    // Advancing the transport between parts needs the sample rate.
    ASSERT_TRUE(PluginAccess::setSampleRate(fx, kRate));
    fx.clearRecords();
    NumberedBuffers buffers(400);
    // The events split the block into parts starting at 0, 100, 200 and 300.
    ListedEvents events({change(100, 0, 0.5f), transport(200, moved), change(300, 0, 0.5f)});

    PluginAccess::processBlock(fx, mpc::AudioBlock{buffers.inputs, buffers.outputs, 400}, start,
                               &events);

    ASSERT_EQ(fx.blocks.size(), 4u);
    const auto& time = [&fx](size_t part) { return fx.blocks[part].context.timeInfo; };
    EXPECT_EQ(time(0).samplePosition, 1000.0);
    EXPECT_EQ(time(0).ppqPosition, 1.0);
    EXPECT_EQ(time(1).samplePosition, 1100.0);
    // 100 frames at 48000 Hz and 120 bpm advance the position by 100 / 48000 × 2 ≈ 0.00417 quarter
    // notes.
    EXPECT_EQ(time(1).ppqPosition, 1.0 + 100 / kRate * 120.0 / 60.0);
    // The part at 200 takes the moved reading as it is, not advanced from the earlier one.
    EXPECT_EQ(time(2).samplePosition, 5000.0);
    EXPECT_EQ(time(2).ppqPosition, 8.0);
    EXPECT_EQ(time(3).samplePosition, 5100.0);
    // The last part advances from the moved reading by the 100 frames of part 2.
    EXPECT_EQ(time(3).ppqPosition, 8.0 + 100 / kRate * 120.0 / 60.0);
    for (size_t part = 0; part < 4; ++part) EXPECT_EQ(time(part).tempo, 120.0) << part;
}

// A transport reading handed out on request, counting the requests.
class CountedTime final : public mpc::HostTimeSource {
public:
    explicit CountedTime(const mpc::HostTimeInfo& t) : time(t) {}
    // Counts each read, so a test can show that the frame asked once or never.
    void read(mpc::HostTimeInfo& out) override {
        ++reads;
        out = time;
    }
    const mpc::HostTimeInfo time;
    int reads = 0;
};

// Reads the transport from its part number `firstReading` on, as an effect
// whose tempo sync a change inside the block switches on.
class LateReader final : public SplitEffect {
public:
    void process(mpc::ProcessContext& context) override {
        // blocks still holds only the earlier parts here, so its size is the current part's index.
        readsTime = static_cast<int32_t>(blocks.size()) >= firstReading;
        SplitEffect::process(context);
    }
    int32_t firstReading = 0;
};

struct PutOffCase {
    const char* name;
    std::vector<BlockEvent> events;
    int32_t firstReading;  // the part from which the effect reads the transport
    int expectedReads;
};

TEST(BlockSplit, APutOffTransportIsReadOnlyWhenNeededAndReadsAsIfGivenAtOnce) {
    constexpr double kRate = 48000.0;
    // Larger than any part count, so the effect never reads the transport.
    constexpr int32_t kNever = 99;
    const mpc::HostTimeInfo start = rolling(133.0, 7.3, 1234.0, 4.0);
    const mpc::HostTimeInfo moved = rolling(133.0, 20.0, 9000.0, 4.0);

    // A transport event at offset 0 replaces the reading before any part runs, so there are no
    // reads. "read, then replaced" reads once in part 0. "unread, then replaced" does not read in
    // part 0, and part 1 runs on the moved reading. The split cases read once and advance that
    // reading for the later parts.
    const std::vector<PutOffCase> cases = {
        {"unread, whole block", {}, kNever, 0},
        {"read, whole block", {}, 0, 1},
        {"read in every part of a split block", {change(100, 0, 0.5f), change(300, 0, 0.5f)}, 0, 1},
        {"read only after a change", {change(100, 0, 0.5f), change(300, 0, 0.5f)}, 1, 1},
        {"read only in the last part", {change(100, 0, 0.5f), change(300, 0, 0.5f)}, 2, 1},
        {"replaced before the first sample", {transport(0, moved), change(100, 0, 0.5f)}, 0, 0},
        {"read, then replaced", {transport(200, moved)}, 0, 1},
        {"unread, then replaced", {transport(200, moved)}, 1, 0},
    };
    for (const PutOffCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The same block with the reading given at once: what every part must see.
        SplitEffect given;
        ASSERT_TRUE(PluginAccess::setSampleRate(given, kRate));
        NumberedBuffers buffers(400);
        ListedEvents givenEvents(c.events);
        // Blocks without events pass no event source at all.
        PluginAccess::processBlock(given, mpc::AudioBlock{buffers.inputs, buffers.outputs, 400},
                                   start, c.events.empty() ? nullptr : &givenEvents);

        LateReader fx;
        fx.firstReading = c.firstReading;
        ASSERT_TRUE(PluginAccess::setSampleRate(fx, kRate));
        CountedTime source(start);
        ListedEvents events(c.events);
        PluginAccess::processBlock(fx, mpc::AudioBlock{buffers.inputs, buffers.outputs, 400},
                                   source, c.events.empty() ? nullptr : &events);

        EXPECT_EQ(source.reads, c.expectedReads);
        ASSERT_EQ(fx.blocks.size(), given.blocks.size());
        // Only the parts that read are compared. With kNever the loop runs zero times.
        for (size_t part = static_cast<size_t>(c.firstReading); part < fx.blocks.size(); ++part) {
            const mpc::HostTimeInfo& seen = fx.blocks[part].context.timeInfo;
            const mpc::HostTimeInfo& expected = given.blocks[part].context.timeInfo;
            EXPECT_EQ(seen.ppqPosition, expected.ppqPosition) << "part " << part;
            EXPECT_EQ(seen.samplePosition, expected.samplePosition) << "part " << part;
            EXPECT_EQ(seen.barStartPosition, expected.barStartPosition) << "part " << part;
            EXPECT_EQ(seen.tempo, expected.tempo) << "part " << part;
        }
    }
}

struct AdvanceCase {
    const char* name;
    bool playing;
    bool positionKnown;
    int32_t numerator, denominator;
    double ppq, barStart;
    int32_t frames;
    double expectedPpq, expectedBarStart, expectedSamples;
};

TEST(BlockSplit, AdvancingTheTransportMovesOnlyWhatAPlayingHostWouldTell) {
    // 44100 frames at 120 bpm are two quarter notes.
    const AdvanceCase cases[] = {
        {"stopped", false, true, 4, 4, 3.5, 0.0, 44100, 3.5, 0.0, 0.0},
        {"playing, position unknown", true, false, 4, 4, 3.5, 0.0, 44100, 3.5, 0.0, 44100.0},
        {"within the bar", true, true, 4, 4, 1.0, 0.0, 44100, 3.0, 0.0, 44100.0},
        {"into the next bar", true, true, 4, 4, 3.5, 0.0, 44100, 5.5, 4.0, 44100.0},
        {"past two bars of 3/8", true, true, 3, 8, 0.25, 0.0, 44100, 2.25, 1.5, 44100.0},
        {"no time signature", true, true, 0, 4, 3.5, 0.0, 44100, 5.5, 0.0, 44100.0},
    };
    // The trace uses 120 bpm at 44100 Hz, so 44100 frames are 2 quarter notes. In 3/8 a bar is 3 ×
    // 4 / 8 = 1.5 quarter notes, so moving from 0.25 to 2.25 leaves 1.5 as the bar start. In 4/4,
    // moving from 3.5 to 5.5 crosses into the bar at 4.
    for (const AdvanceCase& c : cases) {
        SCOPED_TRACE(c.name);
        mpc::HostTimeInfo time;
        time.valid = true;
        time.playing = c.playing;
        time.tempoValid = true;
        time.ppqPositionValid = c.positionKnown;
        time.tempo = 120.0;
        time.ppqPosition = c.ppq;
        time.barStartPosition = c.barStart;
        time.timeSigNumerator = c.numerator;
        time.timeSigDenominator = c.denominator;
        // The arguments are the reading, the frame count and the sample rate.
        mpc::advanceTime(time, c.frames, 44100.0);
        EXPECT_EQ(time.ppqPosition, c.expectedPpq);
        EXPECT_EQ(time.barStartPosition, c.expectedBarStart);
        EXPECT_EQ(time.samplePosition, c.expectedSamples);
    }
}

TEST(BlockSplit, TheFrameStepsComeOncePerBlockAndEveryPartRunsInIt) {
    SplitEffect fx;
    // The reset is requested before the block, so it has to happen once inside it.
    PluginAccess::requestReset(fx);
    fx.clearRecords();
    StereoBuffers buffers(32);
    ListedEvents events({change(8, 0, 0.5f), change(16, 0, 0.5f), change(24, 0, 0.5f)});

    PluginAccess::processBlock(fx, mpc::AudioBlock{buffers.inputs, buffers.outputs, 32}, {},
                               &events);

    EXPECT_EQ(fx.prepares.size(), 1u);
    EXPECT_EQ(fx.resets, 1);
    ASSERT_EQ(fx.blocks.size(), 4u);
    // Every part runs with flush-to-zero on, not just the first part.
    for (const RecordingEffect::Block& part : fx.blocks) EXPECT_TRUE(part.flushToZero);
    // Separate outputs were cleared once, before the first part: later parts
    // find what the earlier ones did not touch still cleared.
    EXPECT_EQ(fx.blocks[3].outputsAtEntry[0], std::vector<float>(8, 0.0f));
}

TEST(BlockSplit, MissingChannelsStayMissingInEveryPart) {
    SplitEffect fx;
    // Without onProcess the effect writes nothing, so the null channels are never touched.
    fx.onProcess = nullptr;
    fx.clearRecords();
    std::vector<float> left(16, 1.0f);
    float* inputs[2] = {left.data(), nullptr};
    float* outputs[2] = {nullptr, left.data()};
    ListedEvents events({change(6, 0, 0.5f)});

    // The change at 6 splits the block into parts of 6 and 10.
    PluginAccess::processBlock(fx, mpc::AudioBlock{inputs, outputs, 16}, {}, &events);
    // The same source is passed again, but its only event was already taken, so this block runs
    // unsplit as one part, making three parts in all.
    PluginAccess::processBlock(fx, mpc::AudioBlock{nullptr, nullptr, 16}, {}, &events);

    ASSERT_EQ(fx.blocks.size(), 3u);
    const mpc::ProcessContext& second = fx.blocks[1].context;
    EXPECT_EQ(second.numSamples, 10);
    EXPECT_EQ(second.inputs[1], nullptr);
    EXPECT_EQ(second.outputs[0], nullptr);
    // Both channels are recorded even though one is missing.
    EXPECT_EQ(fx.blocks[1].outputsAtEntry.size(), 2u);
    EXPECT_EQ(fx.blocks[2].context.inputs, nullptr);
    EXPECT_EQ(fx.blocks[2].context.outputs, nullptr);
}

TEST(BlockSplit, ABlockWithoutSamplesAppliesItsChangesAndRunsNothing) {
    SplitEffect fx;
    PluginAccess::activate(fx);
    fx.clearRecords();
    mpc::HostTimeInfo moved;
    moved.valid = moved.playing = true;
    ListedEvents events({change(0, 0, 0.5f), transport(0, moved), change(3, 1, 1.0f)});
    PluginAccess::queueMidi(fx, 0, 0x90, 60, 100);

    // No part runs on 0 frames. The changes still apply, while the transport and the queued note
    // have no frame to fall on.
    PluginAccess::processBlock(fx, mpc::AudioBlock{nullptr, nullptr, 0}, {}, &events);

    EXPECT_EQ(fx.log, (std::vector<std::string>{"change 0", "change 1"}));
    EXPECT_FLOAT_EQ(fx.normalizedValue(1), 1.0f);
    // The note had no sample to fall on: the next block does not get it late.
    NumberedBuffers buffers(8);
    // Called without an event source.
    PluginAccess::processBlock(fx, mpc::AudioBlock{buffers.inputs, buffers.outputs, 8}, {});
    ASSERT_EQ(fx.blocks.size(), 1u);
    EXPECT_TRUE(fx.blocks[0].midi.empty());
}

// Host readings that are no time reach the effect repaired, whichever way
// they came in: at the block's start, put off, or as an event inside it.
TEST(BlockSplit, TransportsThatAreNoTimeAreRepairedAndReportedOnce) {
    struct Case {
        const char* name;
        // spoil breaks one field of a sane reading. check tests what the repaired reading must
        // look like.
        void (*spoil)(mpc::HostTimeInfo&);
        void (*check)(const mpc::HostTimeInfo&);
    };
    const Case cases[] = {
        {"tempo NaN", [](mpc::HostTimeInfo& t) { t.tempo = std::nan(""); },
         [](const mpc::HostTimeInfo& t) {
             EXPECT_FALSE(t.tempoValid);
             EXPECT_EQ(t.tempo, 120.0);
             EXPECT_TRUE(t.ppqPositionValid);
         }},
        {"tempo 0", [](mpc::HostTimeInfo& t) { t.tempo = 0.0; },
         [](const mpc::HostTimeInfo& t) { EXPECT_FALSE(t.tempoValid); }},
        {"infinite position", [](mpc::HostTimeInfo& t) { t.ppqPosition = HUGE_VAL; },
         [](const mpc::HostTimeInfo& t) {
             EXPECT_FALSE(t.ppqPositionValid);
             EXPECT_EQ(t.ppqPosition, 0.0);
             EXPECT_TRUE(t.tempoValid);
         }},
        {"bar start NaN", [](mpc::HostTimeInfo& t) { t.barStartPosition = std::nan(""); },
         [](const mpc::HostTimeInfo& t) { EXPECT_FALSE(t.ppqPositionValid); }},
        {"loop end NaN", [](mpc::HostTimeInfo& t) { t.cycleEndPosition = std::nan(""); },
         [](const mpc::HostTimeInfo& t) { EXPECT_FALSE(t.cycleActive); }},
        {"meter 0/4", [](mpc::HostTimeInfo& t) { t.timeSigNumerator = 0; },
         [](const mpc::HostTimeInfo& t) {
             EXPECT_EQ(t.timeSigNumerator, 4);
             EXPECT_EQ(t.timeSigDenominator, 4);
         }},
        {"sample position NaN", [](mpc::HostTimeInfo& t) { t.samplePosition = std::nan(""); },
         [](const mpc::HostTimeInfo& t) { EXPECT_EQ(t.samplePosition, 0.0); }},
    };
    mpc::HostTimeInfo sane;
    sane.valid = sane.playing = sane.tempoValid = sane.ppqPositionValid = sane.cycleActive = true;
    sane.tempo = 90.0;
    sane.ppqPosition = 8.0;
    sane.barStartPosition = 8.0;
    sane.cycleEndPosition = 16.0;
    sane.samplePosition = 1000.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mpc::HostTimeInfo spoilt = sane;
        c.spoil(spoilt);
        SplitEffect fx;
        fx.onProcess = nullptr;
        PluginAccess::activate(fx);
        NumberedBuffers buffers(16);
        const mpc::AudioBlock block{buffers.inputs, buffers.outputs, 16};
        // The spoilt reading arrives at the block's start and is seen in blocks[0].
        PluginAccess::processBlock(fx, block, spoilt);
        ListedEvents events({transport(8, spoilt)});
        // The block's start is sane (blocks[1]). A spoilt event at 8 gives blocks[2].
        PluginAccess::processBlock(fx, block, sane, &events);
        struct PutOff final : mpc::HostTimeSource {
            mpc::HostTimeInfo reading;
            void read(mpc::HostTimeInfo& time) override { time = reading; }
        } putOff;
        putOff.reading = spoilt;
        PluginAccess::processBlock(fx, block, putOff);
        ASSERT_EQ(fx.blocks.size(), 4u);
        c.check(fx.blocks[0].context.timeInfo);
        c.check(fx.blocks[2].context.timeInfo);
        c.check(fx.blocks[3].context.timeInfo);
        mpc::HostContract& contract = PluginAccess::contract(fx);
        // Only the BadTransport bit is set, even though three spoilt readings came in.
        EXPECT_EQ(contract.reportedKinds(), 1u << static_cast<int>(mpc::Misuse::BadTransport));
        EXPECT_TRUE(contract.reportWaiting()) << "found on the audio thread, written later";
    }

    // A sane reading passes untouched, bit for bit.
    SplitEffect fx;
    PluginAccess::activate(fx);
    NumberedBuffers buffers(16);
    PluginAccess::processBlock(fx, mpc::AudioBlock{buffers.inputs, buffers.outputs, 16}, sane);
    const mpc::HostTimeInfo& seen = fx.blocks.back().context.timeInfo;
    // Compares the bytes, so a tempo rewritten to an equal value with different bits would fail
    // the check.
    EXPECT_EQ(std::memcmp(&seen.tempo, &sane.tempo, sizeof sane.tempo), 0);
    EXPECT_EQ(seen.ppqPosition, 8.0);
    EXPECT_TRUE(seen.cycleActive);
    EXPECT_EQ(PluginAccess::contract(fx).reportedKinds(), 0u);
}

}  // namespace
