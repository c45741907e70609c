// The core's block frame around the effect's process call, driven through
// PluginAccess: lifecycle, reset hand-over, output clearing, incoming and
// outgoing MIDI, and the floating-point mode.
#include "framework/processing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <climits>
#include <iterator>
#include <limits>
#include <stdexcept>

#include "framework/flush_to_zero.h"
#include "framework/plugin_access.h"
#include "test_effect.h"

namespace {

using namespace mpc_test;
using mpc::FlushToZeroGuard;

// Two blocks give exactly one prepare, and it comes before the first block. It uses the default
// rate 44100 and the stored maximum block size 128, not the block's 64. The context handed to
// process carries the host's own buffer pointer arrays and the block's sample count.
TEST(ProcessingFrame, AFreshEffectIsPreparedWithTheDefaultsBeforeItsFirstBlock) {
    Core<PlainEffect> fx;
    StereoBuffers buffers(64);
    fx.process(buffers.inputs, buffers.outputs, 64);
    fx.process(buffers.inputs, buffers.outputs, 64);

    ASSERT_EQ(fx.effect().prepares.size(), 1u);
    EXPECT_EQ(fx.effect().prepares[0].sampleRate, 44100.0);
    EXPECT_EQ(fx.effect().prepares[0].maxBlockSize, 128);
    EXPECT_EQ(fx.effect().log, (std::vector<std::string>{"prepare", "process", "process"}));
    const mpc::ProcessContext& context = fx.effect().blocks[0].context;
    EXPECT_EQ(context.numSamples, 64);
    EXPECT_EQ(context.numInputs, 2);
    EXPECT_EQ(context.numOutputs, 2);
    EXPECT_EQ(context.sampleRate, 44100.0);
    EXPECT_EQ(context.inputs, buffers.inputs);
    EXPECT_EQ(context.outputs, buffers.outputs);
}

// Trace: the first block prepares at 44100/128. The new rate 48000 makes the next block prepare at
// 48000/128. After the size is set to 0, the 96-sample block prepares at 48000/96. The 300-sample
// block exceeds 96 but prepares nothing.
TEST(ProcessingFrame, RateAndSizeChangesPrepareAgainWithTheNewValues) {
    Core<PlainEffect> fx;
    StereoBuffers buffers(512);
    fx.process(buffers.inputs, buffers.outputs, 32);
    ASSERT_TRUE(mpc::PluginAccess::setSampleRate(fx.effect(), 48000.0));
    fx.process(buffers.inputs, buffers.outputs, 32);
    mpc::PluginAccess::setMaxBlockSize(fx.effect(), 0);
    fx.process(buffers.inputs, buffers.outputs, 96);   // a size of 0 prepares with the block's
    fx.process(buffers.inputs, buffers.outputs, 300);  // longer: no new prepare

    ASSERT_EQ(fx.effect().prepares.size(), 3u);
    EXPECT_EQ(fx.effect().prepares[1].sampleRate, 48000.0);
    EXPECT_EQ(fx.effect().prepares[1].maxBlockSize, 128);
    EXPECT_EQ(fx.effect().prepares[2].sampleRate, 48000.0);
    EXPECT_EQ(fx.effect().prepares[2].maxBlockSize, 96);
    // The stored maximum still rises to 300, the longest block seen, although no prepare followed
    // it.
    EXPECT_EQ(mpc::PluginAccess::maxBlockSize(fx.effect()), 300);
    EXPECT_EQ(fx.effect().blocks.back().context.sampleRate, 48000.0);
}

// Zero, negative, NaN and infinite rates each make setSampleRate return false. The next block
// neither prepares again nor shows a changed rate in its context. The rate is streamed into each
// failure message so the failing case is named.
TEST(ProcessingFrame, UnusableSampleRatesAreRefused) {
    const double rates[] = {0.0, -44100.0, std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity()};
    for (double rate : rates) {
        Core<PlainEffect> fx;
        StereoBuffers buffers(16);
        fx.process(buffers.inputs, buffers.outputs, 16);
        EXPECT_FALSE(mpc::PluginAccess::setSampleRate(fx.effect(), rate));
        fx.process(buffers.inputs, buffers.outputs, 16);
        EXPECT_EQ(fx.effect().prepares.size(), 1u) << rate;
        EXPECT_EQ(fx.effect().blocks.back().context.sampleRate, 44100.0) << rate;
    }
}

// On a fresh effect, activation prepares and then resets. Queued MIDI is dropped either way.
TEST(ProcessingFrame, ResumePreparesOnlyWhenNeededAlwaysResetsAndEmptiesTheQueue) {
    Core<PlainEffect> fx;
    mpc::PluginAccess::setMaxBlockSize(fx.effect(), 0);
    mpc::PluginAccess::queueMidi(fx.effect(), 0, 0x90, 60, 100);
    mpc::PluginAccess::activate(fx.effect());
    // Activation passes the stored size as it is, even 0.
    ASSERT_EQ(fx.effect().prepares.size(), 1u);
    EXPECT_EQ(fx.effect().prepares[0].maxBlockSize, 0);
    EXPECT_EQ(fx.effect().log, (std::vector<std::string>{"prepare", "reset"}));

    // The second activation finds the effect already prepared with unchanged settings, so its log
    // shows only the reset. The note queued before it never reaches the block.
    fx.effect().clearRecords();
    mpc::PluginAccess::queueMidi(fx.effect(), 0, 0x90, 60, 100);
    mpc::PluginAccess::activate(fx.effect());
    StereoBuffers buffers(16);
    fx.process(buffers.inputs, buffers.outputs, 16);
    EXPECT_EQ(fx.effect().log, (std::vector<std::string>{"reset", "process"}));
    EXPECT_TRUE(fx.effect().blocks[0].midi.empty());
}

// A program change and an accepted chunk load each request a reset. Both land before one block,
// yet that block resets only once and the following block not at all.
TEST(ProcessingFrame, ResetRequestsAreAnsweredOnceBeforeTheNextBlock) {
    Core<PlainEffect> fx;
    StereoBuffers buffers(16);
    fx.process(buffers.inputs, buffers.outputs, 16);
    fx.effect().clearRecords();

    mpc::PluginAccess::setProgram(fx.effect(), 0);
    ChunkBytes empty;
    empty.header(2, 0);
    // The chunk must be accepted for its reset request to count in the log below.
    ASSERT_TRUE(loadChunk(fx, empty.bytes));
    fx.process(buffers.inputs, buffers.outputs, 16);
    fx.process(buffers.inputs, buffers.outputs, 16);
    EXPECT_EQ(fx.effect().log, (std::vector<std::string>{"reset", "process", "process"}));

    // Activation neither reads nor clears the request.
    fx.effect().clearRecords();
    // The request made here survives the activation's own reset, so the block still answers it.
    // That gives two resets in a row before the process call.
    mpc::PluginAccess::setProgram(fx.effect(), 0);
    mpc::PluginAccess::activate(fx.effect());
    fx.process(buffers.inputs, buffers.outputs, 16);
    EXPECT_EQ(fx.effect().log, (std::vector<std::string>{"reset", "reset", "process"}));
}

// ------------------------------------------------------------------ outputs

class ThreeOutputEffect : public RecordingEffect {
public:
    // One input and three outputs let the last output case place a pointer that equals an input
    // beyond numInputs.
    ThreeOutputEffect()
        : RecordingEffect(testInfoWith([](mpc::PluginInfo& i) {
              i.numInputs = 1;
              i.numOutputs = 3;
          })) {}
};

// Each case runs one 16-sample block and checks what the effect saw in every output on entry. A
// separate output is zero-filled over the block; an output whose pointer equals an input, in any
// order, keeps its samples.
TEST(ProcessingFrame, SeparateOutputsAreClearedInPlaceOnesAreLeftAlone) {
    constexpr int32_t n = 16;
    constexpr size_t size = n + 4;  // samples past the block must stay as they were
    std::vector<float> a(size, 1.0f), b(size, 2.0f), c(size, 7.0f), d(size, 8.0f);
    struct Case {
        const char* what;
        std::vector<float*> inputs;  // empty: null array
        std::vector<float*> outputs;
        std::vector<bool> cleared;  // per output
    };
    const Case stereo[] = {
        {"separate", {a.data(), b.data()}, {c.data(), d.data()}, {true, true}},
        {"in place", {a.data(), b.data()}, {a.data(), b.data()}, {false, false}},
        {"in place, swapped", {a.data(), b.data()}, {b.data(), a.data()}, {false, false}},
        {"one in place", {a.data(), b.data()}, {c.data(), b.data()}, {true, false}},
        {"null output", {a.data(), b.data()}, {c.data(), nullptr}, {true, false}},
        {"no inputs", {}, {c.data(), d.data()}, {true, true}},
    };
    // The closure is generic so it works for both effect types. Every buffer is refilled before
    // the block, so a case never sees an earlier case's clearing. It snapshots each output, runs
    // the block, then compares the entry view with zeros or the snapshot. It also checks that the
    // 4 samples past the block are unchanged.
    auto run = [&](auto& fx, const Case& k) {
        std::fill(a.begin(), a.end(), 1.0f);
        std::fill(b.begin(), b.end(), 2.0f);
        std::fill(c.begin(), c.end(), 7.0f);
        std::fill(d.begin(), d.end(), 8.0f);
        std::vector<float*> inputs = k.inputs, outputs = k.outputs;
        std::vector<std::vector<float>> before;
        for (float* o : outputs)
            before.push_back(o ? std::vector<float>(o, o + size) : std::vector<float>());
        // An empty input list becomes a null input array, which the "no inputs" case relies on;
        // its outputs are still cleared.
        fx.process(inputs.empty() ? nullptr : inputs.data(), outputs.data(), n);
        const auto& seen = fx.effect().blocks.back().outputsAtEntry;
        ASSERT_EQ(seen.size(), outputs.size()) << k.what;
        for (size_t o = 0; o < outputs.size(); ++o) {
            // A null output has no buffer to inspect. Its flag in the case is false only so the
            // vector has one entry per output.
            if (outputs[o] == nullptr) continue;
            const std::vector<float> untouched(before[o].begin(), before[o].begin() + n);
            const std::vector<float> expected =
                k.cleared[o] ? std::vector<float>(n, 0.0f) : untouched;
            EXPECT_EQ(seen[o], expected) << k.what << ", output " << o;
            EXPECT_EQ(std::vector<float>(outputs[o] + n, outputs[o] + size),
                      std::vector<float>(before[o].begin() + n, before[o].end()))
                << k.what << ", output " << o << " past the block";
        }
    };
    for (const Case& k : stereo) {
        Core<PlainEffect> fx;
        run(fx, k);
    }
    // Only the first numInputs input pointers count as in place.
    Core<ThreeOutputEffect> fx;
    // With numInputs 1, only a counts as an input. Output 1 equals b, the second input pointer,
    // yet it is cleared like the separate output c.
    run(fx, {"beyond numInputs",
             {a.data(), b.data()},
             {a.data(), b.data(), c.data()},
             {false, true, true}});
}

// --------------------------------------------------------------------- MIDI

std::vector<int32_t> offsetsOf(const std::vector<mpc::MidiMessage>& midi) {
    std::vector<int32_t> offsets;
    for (const mpc::MidiMessage& m : midi) offsets.push_back(m.deltaFrames);
    return offsets;
}

// Five note-ons are queued with offsets 5, 2, 2, 300 and -7. Their note numbers 1 to 5 record
// queue order. The block clamps -7 to 0 and 300 to 255, the last sample of 256. It sorts by offset
// stably, so the two offset-2 notes keep order 2, 3, giving notes 5, 2, 3, 1, 4.
TEST(ProcessingFrame, MidiReachesTheBlockInStableOffsetOrderWithinTheBlock) {
    Core<PlainEffect> fx;
    const int32_t offsets[] = {5, 2, 2, 300, -7};
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(mpc::PluginAccess::queueMidi(fx.effect(), offsets[i], 0x90,
                                                 static_cast<uint8_t>(i + 1), 0));
    StereoBuffers buffers(256);
    fx.process(buffers.inputs, buffers.outputs, 256);
    fx.process(buffers.inputs, buffers.outputs, 256);

    const std::vector<mpc::MidiMessage>& midi = fx.effect().blocks[0].midi;
    EXPECT_EQ(offsetsOf(midi), (std::vector<int32_t>{0, 2, 2, 5, 255}));
    std::vector<int> order;
    for (const mpc::MidiMessage& m : midi) order.push_back(m.data[1]);
    EXPECT_EQ(order, (std::vector<int>{5, 2, 3, 1, 4}));
    // The same queue must not deliver those messages to the second block.
    EXPECT_TRUE(fx.effect().blocks[1].midi.empty());  // emptied after the block
}

// The first 1000 messages at offset 0 leave room for 24 more. So queueMidi returns true for the
// second list's first 24 entries and false for the last 6. The stable sort keeps the offset-1
// note-offs at the end, so the 1024th delivered is note-off 23.
TEST(ProcessingFrame, TheQueueHoldsAtMost1024Messages) {
    Core<PlainEffect> fx;
    for (int i = 0; i < 1000; ++i)
        EXPECT_TRUE(
            mpc::PluginAccess::queueMidi(fx.effect(), 0, 0x90, static_cast<uint8_t>(i & 0x7F), 0));
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(mpc::PluginAccess::queueMidi(fx.effect(), 1, 0x80, static_cast<uint8_t>(i), 0),
                  i < 24);
    StereoBuffers buffers(32);
    fx.process(buffers.inputs, buffers.outputs, 32);

    const std::vector<mpc::MidiMessage>& midi = fx.effect().blocks[0].midi;
    ASSERT_EQ(midi.size(), 1024u);
    EXPECT_EQ(midi.back().data[0], 0x80);
    EXPECT_EQ(midi.back().data[1], 23);  // the 24th of the second list was the 1024th
}

// Lengths expected by status byte: 0xC0 to 0xDF take 2 bytes, other channel messages take 3. Among
// system bytes, 0xF0 and 0xF6 to 0xFF take 1, 0xF1 and 0xF3 take 2, and 0xF2 takes 3. Bytes below
// 0x80 also count as 3. Both data bytes are kept whatever the length.
TEST(ProcessingFrame, MessageLengthFollowsTheStatusByte) {
    const struct {
        uint8_t status;
        uint8_t length;
    } cases[] = {{0x80, 3}, {0x90, 3}, {0xB0, 3}, {0xBF, 3}, {0xC0, 2}, {0xCF, 2}, {0xD0, 2},
                 {0xDF, 2}, {0xE0, 3}, {0xEF, 3}, {0xF0, 1}, {0xF1, 2}, {0xF2, 3}, {0xF3, 2},
                 {0xF6, 1}, {0xF8, 1}, {0xFF, 1}, {0x00, 3}, {0x40, 3}, {0x7F, 3}};
    Core<PlainEffect> fx;
    for (const auto& c : cases) mpc::PluginAccess::queueMidi(fx.effect(), 0, c.status, 0x12, 0x34);
    StereoBuffers buffers(4);
    fx.process(buffers.inputs, buffers.outputs, 4);
    const std::vector<mpc::MidiMessage>& midi = fx.effect().blocks[0].midi;
    ASSERT_EQ(midi.size(), std::size(cases));
    for (size_t i = 0; i < midi.size(); ++i) {
        EXPECT_EQ(midi[i].data[0], cases[i].status);
        EXPECT_EQ(midi[i].data[1], 0x12);
        EXPECT_EQ(midi[i].data[2], 0x34);
        EXPECT_EQ(midi[i].length, cases[i].length) << std::hex << int{cases[i].status};
    }
}

// accepted records the result of each send, so the 1025th must report false. The last stored
// event's note 127 and offset 63 come from its index: 1023 & 0x7F and 1023 % 64.
TEST(ProcessingFrame, TheOutgoingQueueRefusesThe1025thMessage) {
    Core<MidiSender> fx;
    fx.effect().toSend = 1025;
    StereoBuffers buffers(64);
    fx.process(buffers.inputs, buffers.outputs, 64);
    std::vector<bool> expected(1025, true);
    expected.back() = false;
    EXPECT_EQ(fx.effect().accepted, expected);
    const mpc::MidiEventQueue& out = mpc::PluginAccess::outgoingMidi(fx.effect());
    ASSERT_EQ(out.count, 1024);
    EXPECT_EQ(out.events[1023].data[1], 1023 & 0x7F);
    EXPECT_EQ(out.events[1023].deltaFrames, 1023 % 64);
    EXPECT_EQ(out.events[1023].length, 3);

    // The queue starts empty again in the next block.
    fx.effect().toSend = 1;
    fx.process(buffers.inputs, buffers.outputs, 64);
    EXPECT_EQ(mpc::PluginAccess::outgoingMidi(fx.effect()).count, 1);
}

// The effect sends toSend note-ons at offsets 0 upwards and then, while the flag is set, throws
// out of process.
class ThrowingSender : public MidiSender {
public:
    ThrowingSender() {
        onProcess = [this](RecordingEffect&, mpc::ProcessContext&) {
            for (int i = 0; i < toSend; ++i) sendMidi(i, 0x90, 60, 100);
            if (throwAfterSending) throw std::runtime_error("effect failure");
        };
    }
    bool throwAfterSending = true;
};

// The failed block leaves two messages in the outgoing queue. The next block sends one, and a
// count of 1 shows those two were dropped rather than carried over.
TEST(ProcessingFrame, MessagesLeftByAFailedBlockAreNotSentWithTheNext) {
    Core<ThrowingSender> fx;
    fx.effect().toSend = 2;
    StereoBuffers buffers(64);
    EXPECT_THROW(fx.process(buffers.inputs, buffers.outputs, 64), std::runtime_error);

    fx.effect().throwAfterSending = false;
    fx.effect().toSend = 1;
    fx.process(buffers.inputs, buffers.outputs, 64);
    EXPECT_EQ(mpc::PluginAccess::outgoingMidi(fx.effect()).count, 1);
}

// Sends from an effect that does not declare MIDI output are still accepted, but none reach the
// outgoing queue.
TEST(ProcessingFrame, MidiIsOnlyDeliveredByAnEffectThatDeclaresIt) {
    Core<UndeclaredSender> fx;
    fx.effect().toSend = 2;
    StereoBuffers buffers(64);
    fx.process(buffers.inputs, buffers.outputs, 64);
    EXPECT_EQ(fx.effect().accepted, (std::vector<bool>{true, true}));
    EXPECT_EQ(mpc::PluginAccess::outgoingMidi(fx.effect()).count, 0);
}

// ------------------------------------------------------ floating-point mode

// Puts back the floating-point environment and control register it found,
// whatever a test does to them.
class FloatModeRestore {
public:
    // The environment is saved here and the control register by its member initializer, both at
    // construction. The destructor writes both back even when an ASSERT leaves the enclosing scope
    // early.
    FloatModeRestore() { std::fegetenv(&environment); }
    ~FloatModeRestore() {
        std::fesetenv(&environment);
        FlushToZeroGuard::writeControl(control);
    }

private:
    std::fenv_t environment;
    uintptr_t control = FlushToZeroGuard::readControl();
};

// volatile keeps the multiply at run time, so the current mode decides the result. With
// flush-to-zero on, the subnormal half reads as 0.
bool smallestNormalHalvesToZero() {
    volatile float smallest = 1.17549435e-38f;  // FLT_MIN; half of it is subnormal
    const float half = smallest * 0.5f;
    return half == 0.0f;
}

class FloatModeProbe : public RecordingEffect {
public:
    // The probe records the flush and rounding state the effect actually sees inside process, then
    // throws if asked.
    FloatModeProbe() {
        onProcess = [this](RecordingEffect&, mpc::ProcessContext&) {
            flushedInside = smallestNormalHalvesToZero();
            roundingInside = std::fegetround();
            if (throwInProcess) throw std::runtime_error("effect failure");
        };
    }
    bool throwInProcess = false;
    bool flushedInside = false;
    int roundingInside = -1;
};

// The register is read inside process and after the call, which returns
// normally or throws through the block frame.
TEST(ProcessingFrame, FlushToZeroIsOnDuringProcessAndTheCallersModeReturnsAfter) {
    // The flush-to-zero caller case only differs from the default case if flush-to-zero starts
    // off.
    ASSERT_FALSE(FlushToZeroGuard::flushToZeroEnabled()) << "the test expects the default mode";
    ASSERT_FALSE(smallestNormalHalvesToZero());
    enum class Caller { Default, FlushToZeroOn, RoundingUpward };
    const char* const callerNames[] = {"default mode", "flush-to-zero on", "rounding upward"};
    // There are three caller modes times returning or throwing, so six runs. Each has its own
    // scope, so FloatModeRestore puts the mode back before the next run.
    for (Caller caller : {Caller::Default, Caller::FlushToZeroOn, Caller::RoundingUpward}) {
        for (bool throws : {false, true}) {
            {
                FloatModeRestore restore;
                if (caller == Caller::FlushToZeroOn) {
                    // The register value is read while a guard has flush-to-zero on and written
                    // after the guard's scope ends. This leaves the caller's own mode with
                    // flush-to-zero set.
                    uintptr_t withFlush;
                    {
                        FlushToZeroGuard on;
                        withFlush = FlushToZeroGuard::readControl();
                    }
                    FlushToZeroGuard::writeControl(withFlush);
                    ASSERT_TRUE(FlushToZeroGuard::flushToZeroEnabled());
                }
                if (caller == Caller::RoundingUpward) {
                    ASSERT_EQ(std::fesetround(FE_UPWARD), 0);
                }
                // The register is read after the caller's mode is set up, so the final check shows
                // the frame hands back exactly the caller's register.
                const uintptr_t before = FlushToZeroGuard::readControl();
                const int roundingBefore = std::fegetround();

                Core<FloatModeProbe> fx;
                fx.effect().throwInProcess = throws;
                StereoBuffers buffers(8);
                if (throws) {
                    EXPECT_THROW(fx.process(buffers.inputs, buffers.outputs, 8),
                                 std::runtime_error);
                } else {
                    fx.process(buffers.inputs, buffers.outputs, 8);
                }
                const uintptr_t after = FlushToZeroGuard::readControl();

                const std::string where = std::string(callerNames[static_cast<int>(caller)]) +
                                          (throws ? ", throwing" : "");
                ASSERT_EQ(fx.effect().blocks.size(), 1u) << where;
                // Flush-to-zero is on inside process for every caller, while the rounding mode
                // passes through unchanged. After the call, returning or throwing, the register is
                // back as before.
                EXPECT_TRUE(fx.effect().blocks[0].flushToZero) << where;
                EXPECT_TRUE(fx.effect().flushedInside) << where;
                EXPECT_EQ(fx.effect().roundingInside, roundingBefore) << where;
                EXPECT_EQ(after, before) << where;
            }
        }
    }
}

}  // namespace
