// Shared pieces of the VST3 translation tests: a test effect behind the
// adapter, made by a factory of its own and driven through the interfaces a
// host calls, with buses of the effect's own channel counts; the test
// effects come from the core's tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "framework/vst3/adapter.h"
#include "tests/framework/test_effect.h"
#include "tests/vst3/vst3_host.h"

namespace mpc_test {

using namespace mpc::vst3;

// The class id as 32 hex digits: infoWithClassId puts it into the info the factory registers, and
// classId parses it into the Uid the host asks the factory for, so both sides name the same class.
constexpr char kTestClassId[] = "0123456789ABCDEF0123456789ABCDEF";

// The first effect each factory call made since `reset`: the instance the
// host asked for (later calls make the controller's scratch copies).
template <class Effect>
struct Made {
    // Cleared before each factory is built and again once a rig has taken it, so each rig binds to
    // the instance its own host made.
    static inline Effect* first = nullptr;
    // The factory's maker: each call allocates a new effect and hands it to the caller, and only
    // the first call since the reset is recorded.
    static mpc::Plugin* make() {
        auto* effect = new Effect();
        if (first == nullptr) first = effect;
        return effect;
    }
};

template <class Effect>
class Vst3Rig {
public:
    // Member order matters: factory is declared before host and host before effect, so the host
    // has made its instance through make before effect binds to Made::first. The pointer is then
    // cleared for the next rig.
    Vst3Rig() : factory(makeFactory()), host(*factory, classId()), effect(*Made<Effect>::first) {
        Made<Effect>::first = nullptr;
        // Drops what the host's setup calls recorded, so a test sees only its own calls.
        effect.clearRecords();
        const mpc::PluginInfo& info = effect.info();
        // Input channel c holds the constant 0.25 + 0.125c (0.25, 0.375, ...), so each input
        // differs from the others, from the prefilled 7 and from ChannelEffect's -1 - c.
        for (int32_t c = 0; c < info.numInputs; ++c)
            in.emplace_back(static_cast<size_t>(kMaxFrames),
                            0.25f + 0.125f * static_cast<float>(c));
        for (int32_t c = 0; c < info.numOutputs; ++c)
            out.emplace_back(static_cast<size_t>(kMaxFrames), 7.0f);
        // The pointer arrays are built once so that process allocates nothing; they stay valid
        // only while no channel is resized.
        for (auto& channel : in) inputPointers.push_back(channel.data());
        for (auto& channel : out) outputPointers.push_back(channel.data());
    }
    // Undoes activate in reverse order: processing off, then the component inactive.
    ~Vst3Rig() {
        host.processor->setProcessing(0);
        host.component->setActive(0);
    }

    // A throwaway effect, built directly rather than through make, only to read its info.
    static mpc::PluginInfo infoWithClassId() {
        Effect probe;
        mpc::PluginInfo info = probe.info();
        info.ids.vst3ClassId = kTestClassId;
        return info;
    }
    static Uid classId() {
        Uid id{};
        mpc::parseClassId(kTestClassId, id);
        return id;
    }

    // The effect's own arrangements, set up at `rate`, switched on, processing.
    void activate(double rate = 48000.0, int32_t maxBlock = 512) {
        SpeakerArrangement inputs = 0, outputs = 0;
        IAudioProcessor& p = *host.processor;
        // Reading input bus 0 must succeed exactly when the effect has inputs, and fail when it
        // has none.
        ASSERT_EQ(p.getBusArrangement(kInput, 0, inputs) == kResultOk, effect.info().numInputs > 0);
        ASSERT_EQ(p.getBusArrangement(kOutput, 0, outputs), kResultOk);
        // Hands back the arrangements just read; an effect without inputs is given zero input
        // buses.
        ASSERT_EQ(p.setBusArrangements(&inputs, effect.info().numInputs > 0 ? 1 : 0, &outputs, 1),
                  kResultTrue);
        // Setup, then activation, then processing on, the order a host follows.
        ProcessSetup setup{kRealtime, kSample32, maxBlock, rate};
        ASSERT_EQ(p.setupProcessing(setup), kResultOk);
        ASSERT_EQ(host.component->setActive(1), kResultOk);
        ASSERT_EQ(p.setProcessing(1), kResultOk);
    }

    // One block of `frames` from the rig's buffers (outputs set to 7 first);
    // allocates nothing.
    Result process(int32_t frames, vst3host::ParameterChanges* changes = nullptr,
                   vst3host::EventList* events = nullptr, vst3host::EventList* sent = nullptr) {
        // Refilled every block, so any sample the block leaves untouched still reads 7.
        for (auto& channel : out) std::fill(channel.begin(), channel.end(), 7.0f);
        AudioBusBuffers inBus{};
        inBus.numChannels = static_cast<int32_t>(inputPointers.size());
        inBus.channelBuffers32 = inputPointers.data();
        AudioBusBuffers outBus{};
        outBus.numChannels = static_cast<int32_t>(outputPointers.size());
        outBus.channelBuffers32 = outputPointers.data();
        ProcessData data{};
        data.processMode = kRealtime;
        data.symbolicSampleSize = kSample32;
        data.numSamples = frames;
        // As in activate, an effect without inputs gets no input bus at all.
        data.numInputs = inputPointers.empty() ? 0 : 1;
        data.numOutputs = 1;
        data.inputs = inputPointers.empty() ? nullptr : &inBus;
        data.outputs = &outBus;
        data.inputParameterChanges = changes;
        data.inputEvents = events;
        data.outputEvents = sent;
        return host.processor->process(data);
    }

    // Length of every channel buffer: process hands these buffers over as they are, so frames must
    // not exceed this.
    static constexpr int32_t kMaxFrames = 4096;
    std::shared_ptr<IPluginFactory> factory;
    vst3host::Vst3Effect host;
    // Refers to the instance the host made; it is only valid while host lives.
    Effect& effect;
    std::vector<std::vector<float>> in, out;

private:
    std::vector<float*> inputPointers, outputPointers;
    static std::shared_ptr<IPluginFactory> makeFactory() {
        Made<Effect>::first = nullptr;
        return mpc::makeVst3Factory(infoWithClassId(), &Made<Effect>::make);
    }
};

// ------------------------------------------------------------ test effects

template <int Inputs, int Outputs>
class ChannelEffect : public RecordingEffect {
public:
    // Channel counts come from the template arguments, for example ChannelEffect<0, 2> has no
    // inputs and two outputs.
    ChannelEffect()
        : RecordingEffect(testInfoWith([](mpc::PluginInfo& i) {
              i.numInputs = Inputs;
              i.numOutputs = Outputs;
          })) {
        addParameter(floatParam("a", 0.0f, 1.0f, 0.0f));
        // Every output sample becomes -1 - its channel: told apart from input and silence.
        onProcess = [](RecordingEffect&, mpc::ProcessContext& context) {
            for (int32_t c = 0; c < context.numOutputs; ++c)
                for (int32_t i = 0; i < context.numSamples; ++i)
                    context.outputs[c][i] = -1.0f - static_cast<float>(c);
        };
    }
};

class MidiReceiver : public RecordingEffect {
public:
    MidiReceiver()
        : RecordingEffect(testInfoWith([](mpc::PluginInfo& i) { i.receivesMidi = true; })) {
        addParameter(floatParam("a", 0.0f, 1.0f, 0.0f));
    }
};

// Declares itself a synth without inputs, with a nonzero initial delay and tail whose two values
// differ, so each can be told apart when read back.
class DeclaringEffect : public RecordingEffect {
public:
    DeclaringEffect()
        : RecordingEffect(testInfoWith([](mpc::PluginInfo& i) {
              i.isSynth = true;
              i.numInputs = 0;
              i.initialDelay = 64;
              i.tailSize = 4800;
          })) {}
};

class ManyParameters : public RecordingEffect {
public:
    // Names run from p0 to p299, each with range 0 to 100 and default 1.
    static constexpr int32_t kCount = 300;
    ManyParameters() {
        for (int32_t k = 0; k < kCount; ++k)
            addParameter(floatParam("p" + std::to_string(k), 0.0f, 100.0f, 1.0f));
    }
};

class TextEffect : public RecordingEffect {
public:
    TextEffect() {
        addParameter(floatParam("a", 0.0f, 100.0f, 10.0f));
        mpc::Parameter b = floatParam("b", 0.0f, 100.0f, 10.0f);
        b.precision = 1;
        addParameter(b);
        // Only index 0 gets text: the plain value is truncated to an integer, so 10.7 gives "about
        // 10". Every other index, b included, returns false.
        formatText = [](int32_t index, float plain, std::string& text) {
            if (index != 0) return false;
            text = "about " + std::to_string(static_cast<int>(plain));
            return true;
        };
    }
};

}  // namespace mpc_test
