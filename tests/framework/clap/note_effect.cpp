// A CLAP plug-in with a note input and a note output, for clap-validator's
// note tests (scripts/test.sh): the effect passes its audio through and sends
// back every MIDI message it reads, at the same offset.
#include <algorithm>

#include "framework/plugin_factory.h"
#include "tests/framework/test_effect.h"

namespace {

const mpc::PluginInfo kInfo = mpc_test::testInfoWith([](mpc::PluginInfo& info) {
    info.effectName = "Note Effect";
    info.receivesMidi = true;
    info.sendsMidi = true;
    info.ids = mpc::FormatIds{0, nullptr, nullptr, "tests.note-effect"};
});

class NoteEffect : public mpc::Plugin {
public:
    NoteEffect() : Plugin(kInfo) { addParameter(mpc_test::floatParam("gain", 0.0f, 1.0f, 1.0f)); }

    void process(mpc::ProcessContext& context) override {
        for (int32_t c = 0; c < context.numOutputs; ++c) {
            if (context.outputs == nullptr || context.outputs[c] == nullptr) continue;
            const float* in = context.inputs != nullptr ? context.inputs[c] : nullptr;
            for (int32_t i = 0; i < context.numSamples; ++i)
                context.outputs[c][i] = in != nullptr ? in[i] * gain : 0.0f;
        }
        for (int32_t m = 0; m < context.numMidiEvents; ++m) {
            const mpc::MidiMessage& message = context.midiEvents[m];
            sendMidi(message.deltaFrames, message.data[0], message.data[1], message.data[2]);
        }
    }
    void parameterChanged(int32_t, float plain) override { gain = plain; }

private:
    float gain = 1.0f;
};

}  // namespace

const mpc::PluginInfo& mpc::pluginInfo() { return kInfo; }
mpc::Plugin* mpc::createPlugin() { return new NoteEffect; }
