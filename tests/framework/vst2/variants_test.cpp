// What the description of an effect other than Kelvo turns into in VST 2.x
// terms: one channel, MIDI at its sample offset, the effect's own value
// texts, a declared tail, hundreds of parameters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/framework/vst2/vst2_rig.h"

namespace {

using namespace mpc_test;

// ------------------------------------------------------------------- mono

// One input, one output; doubles the input so that the path is visible.
class MonoEffect : public RecordingEffect {
public:
    MonoEffect()
        : RecordingEffect(testInfoWith([](mpc::PluginInfo& i) {
              i.numInputs = 1;
              i.numOutputs = 1;
          })) {
        onProcess = [](RecordingEffect&, mpc::ProcessContext& c) {
            for (int32_t s = 0; s < c.numSamples; ++s) c.outputs[0][s] = 2.0f * c.inputs[0][s];
        };
    }
};

TEST(Vst2Variants, AMonoEffectHasOnePinEachWayAndProcessesOneChannel) {
    Instance<MonoEffect> fx;
    EXPECT_EQ(fx.record->numInputs, 1);
    EXPECT_EQ(fx.record->numOutputs, 1);
    for (int32_t opcode : {mpc::effGetInputProperties, mpc::effGetOutputProperties}) {
        mpc::VstPinProperties pin{};
        EXPECT_EQ(fx.dispatch(opcode, 0, 0, &pin), 1);
        EXPECT_EQ(pin.flags, mpc::kVstPinIsActive) << "a lone pin is no stereo pair";
        EXPECT_EQ(fx.dispatch(opcode, 1, 0, &pin), 0);
    }

    fx.dispatch(mpc::effMainsChanged, 0, 1);
    // Buffers of exactly the block's length and one channel each, so that
    // the address sanitizer sees any reach for a second channel.
    for (int32_t n : {32, 512}) {
        std::vector<float> in(static_cast<size_t>(n)), out(static_cast<size_t>(n), 7.0f);
        for (int32_t s = 0; s < n; ++s) in[static_cast<size_t>(s)] = 0.001f * static_cast<float>(s);
        float* inputs[1] = {in.data()};
        float* outputs[1] = {out.data()};
        fx.process(inputs, outputs, n);
        const mpc::ProcessContext& seen = fx.effect().blocks.back().context;
        EXPECT_EQ(seen.numInputs, 1);
        EXPECT_EQ(seen.numOutputs, 1);
        EXPECT_EQ(fx.effect().blocks.back().outputsAtEntry[0], std::vector<float>(n, 0.0f));
        for (int32_t s = 0; s < n; ++s)
            ASSERT_EQ(out[static_cast<size_t>(s)], 2.0f * in[static_cast<size_t>(s)]) << s;
    }
}

// ---------------------------------------------------------------- MIDI in

class MidiReceiver : public RecordingEffect {
public:
    MidiReceiver()
        : RecordingEffect(testInfoWith([](mpc::PluginInfo& i) { i.receivesMidi = true; })) {}
};

// A note-on at offset k of a 512-frame block reaches the effect at k, in the
// block it was sent for, and not again in the next one.
TEST(Vst2Variants, ANoteOnReachesTheEffectAtItsOffset) {
    for (int32_t k : {0, 1, 255, 511}) {
        Instance<MidiReceiver> fx;
        fx.dispatch(mpc::effMainsChanged, 0, 1);
        HostEvents events;
        events.midi(k, 0x91, 60, 100);
        StereoBuffers buffers(512);
        EXPECT_EQ(fx.dispatch(mpc::effProcessEvents, 0, 0, events.list()), 1);
        fx.process(buffers.inputs, buffers.outputs, 512);
        fx.process(buffers.inputs, buffers.outputs, 512);

        const auto& blocks = fx.effect().blocks;
        ASSERT_EQ(blocks.size(), 2u) << k;
        EXPECT_EQ(blocks[0].context.numSamples, 512) << "one block, not split at the note";
        ASSERT_EQ(blocks[0].midi.size(), 1u) << k;
        const mpc::MidiMessage& note = blocks[0].midi[0];
        EXPECT_EQ(note.deltaFrames, k);
        EXPECT_EQ(note.data[0], 0x91);
        EXPECT_EQ(note.data[1], 60);
        EXPECT_EQ(note.data[2], 100);
        EXPECT_EQ(note.length, 3);
        EXPECT_TRUE(blocks[1].midi.empty()) << k;
    }
}

// ---------------------------------------------------------- text override

// Parameter 0's texts come from the effect; parameter 1 keeps the
// descriptor's. The override's text is longer than the format allows and
// has a two-byte character across the limit.
const std::string kOverrideText = std::string(30, 'x') + "\xC3\xA9" + " dB";

class TextOverrideEffect : public RecordingEffect {
public:
    TextOverrideEffect() {
        addParameter(floatParam("gain", -60.0f, 0.0f, -6.0f));
        mpc::Parameter mix = floatParam("mix", 0.0f, 100.0f, 50.0f);
        mix.label = "%";
        addParameter(mix);
        formatText = [](int32_t index, float plain, std::string& text) {
            if (index != 0) return false;
            text =
                plain < -30.0f ? kOverrideText : "plain " + std::to_string(static_cast<int>(plain));
            return true;
        };
    }
};

TEST(Vst2Variants, TheHostsValueTextAlwaysComesFromTheEffectsFormatter) {
    Instance<TextOverrideEffect> fx;
    const auto display = [&](int32_t index) {
        char text[64];
        std::memset(text, 0x5A, sizeof text);
        fx.dispatch(mpc::effGetParamDisplay, index, 0, text);
        return std::string(text);
    };
    EXPECT_EQ(display(0), "plain -6");
    fx.setParameter(0, 0.25f);  // -45
    // 31 bytes would end inside the two-byte character: the cut falls before it.
    EXPECT_EQ(display(0), std::string(30, 'x'));
    fx.setParameter(0, 1.0f);
    EXPECT_EQ(display(0), "plain 0");
    EXPECT_EQ(display(1), "50.00");
    // Text entry reads the descriptor's numbers, whatever the display shows.
    EXPECT_EQ(fx.dispatch(mpc::effString2Parameter, 0, 0, const_cast<char*>("-30")), 1);
    EXPECT_EQ(display(0), "plain -30");
}

// ------------------------------------------------------------------- tail

// Declares 4800 samples and works out a different tail for its settings.
class TailEffect : public RecordingEffect {
public:
    TailEffect() : RecordingEffect(testInfoWith([](mpc::PluginInfo& i) { i.tailSize = 4800; })) {}
    uint32_t tailSamples(double) const override { return 123; }
};

// The format asks for the tail once, as a number the effect declares.
TEST(Vst2Variants, TheTailAnsweredIsTheDeclaredOne) {
    Instance<TailEffect> fx;
    EXPECT_EQ(fx.dispatch(mpc::effGetTailSize), 4800);
    Instance<PlainEffect> none;
    EXPECT_EQ(none.dispatch(mpc::effGetTailSize), 0);
}

// ------------------------------------------------------- many parameters

constexpr int32_t kManyParameters = 300;

class ManyParametersEffect : public RecordingEffect {
public:
    ManyParametersEffect() {
        for (int32_t i = 0; i < kManyParameters; ++i)
            addParameter(floatParam("p" + std::to_string(i), 0.0f, 1.0f, 0.0f));
    }
};

// Every index is reachable and distinct, and a saved state brings all of
// them back in a fresh instance.
TEST(Vst2Variants, ThreeHundredParametersAreEachReachedAndSaved) {
    Instance<ManyParametersEffect> fx;
    EXPECT_EQ(fx.record->numParams, kManyParameters);
    for (int32_t i = 0; i < kManyParameters; ++i)
        fx.setParameter(i, static_cast<float>(i) / static_cast<float>(kManyParameters));
    char name[32];
    EXPECT_EQ(fx.dispatch(mpc::effGetParamName, kManyParameters - 1, 0, name), 0);
    EXPECT_STREQ(name, "p299");
    EXPECT_EQ(fx.dispatch(mpc::effGetParamName, kManyParameters, 0, name), 0);
    EXPECT_STREQ(name, "p299") << "an index past the last writes nothing";
    mpc::VstParameterProperties props{};
    EXPECT_EQ(fx.dispatch(mpc::effGetParameterProperties, kManyParameters - 1, 0, &props), 1);
    EXPECT_STREQ(props.label, "p299");

    const std::vector<uint8_t> saved = saveChunk(fx);
    Instance<ManyParametersEffect> fresh;
    EXPECT_EQ(loadChunk(fresh, saved), 1);
    for (int32_t i = 0; i < kManyParameters; ++i)
        ASSERT_EQ(fresh.getParameter(i), fx.getParameter(i)) << i;
    EXPECT_EQ(fresh.getParameter(kManyParameters), 0.0f);
}

}  // namespace
