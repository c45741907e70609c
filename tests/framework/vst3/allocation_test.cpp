// What the VST3 adapter adds for effects that declare more than Kelvo
// allocates nothing in process(): a mono effect that takes and sends MIDI,
// with notes, mapped controllers, parameter changes and bypass fades.
#include <gtest/gtest.h>

#include "tests/framework/allocation_counter.h"
#include "tests/framework/vst3/vst3_rig.h"

namespace mpc_test {
namespace {

// Mono; halves its input and sends back every message it is given.
class MidiEcho : public mpc::Plugin {
public:
    MidiEcho()
        : mpc::Plugin(testInfoWith([](mpc::PluginInfo& i) {
              i.numInputs = 1;
              i.numOutputs = 1;
              i.receivesMidi = true;
              i.sendsMidi = true;
          })) {
        addParameter(floatParam("a", 0.0f, 1.0f, 0.0f));
    }
    void process(mpc::ProcessContext& context) override {
        for (int32_t i = 0; i < context.numSamples; ++i)
            context.outputs[0][i] = 0.5f * context.inputs[0][i];
        for (int32_t k = 0; k < context.numMidiEvents; ++k) {
            const mpc::MidiMessage& m = context.midiEvents[k];
            sendMidi(m.deltaFrames, m.data[0], m.data[1], m.data[2]);
        }
    }
    // What the rig's records need.
    void clearRecords() {}
};

Event note(int32_t offset, uint16_t type) {
    Event e{};
    e.sampleOffset = offset;
    e.type = type;
    e.noteOn = NoteOnEvent{1, 60, 0.0f, 0.75f, 0, -1};
    return e;
}

TEST(Vst3FrameworkAllocation, MidiMonoAndFadesAllocateNothing) {
    Vst3Rig<MidiEcho> rig;
    rig.activate(48000.0, 4096);
    const ParamId controller = 0x20000 + 5 * 130 + 7;  // channel 6, controller 7
    vst3host::EventList events, sent;
    sent.events.reserve(4096);
    vst3host::ParameterChanges changes;
    changes.queues.reserve(8);
    const int32_t blocks[] = {1, 64, 4096, 37, 512, 0, 2048};
    long allocations = 0, releases = 0;
    size_t echoed = 0;
    for (int round = 0; round < 3; ++round) {
        for (const int32_t n : blocks) {
            changes.clear();
            changes.add(0, n / 2, 0.1 * round);
            changes.add(mpc::kBypassId, n / 4, round == 1 ? 1.0 : 0.0);
            changes.add(controller, n / 3, 0.5);
            events.events = {note(0, Event::kNoteOnEvent), note(n / 2, Event::kNoteOffEvent),
                             note(n - 1, Event::kPolyPressureEvent)};
            sent.events.clear();
            allocation_counter::start();
            const Result result = rig.process(n, &changes, &events, &sent);
            const allocation_counter::Counts counts = allocation_counter::stop();
            ASSERT_EQ(result, kResultOk);
            allocations += counts.allocations;
            releases += counts.releases;
            echoed += sent.events.size();
        }
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(releases, 0);
    EXPECT_GT(echoed, 0u) << "the MIDI went round";
}

}  // namespace
}  // namespace mpc_test
