// The processing path allocates and releases nothing; closing releases all
// that opening and use allocated; a refused version probe allocates nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "allocation_counter.h"
#include "framework/plugin_access.h"
#include "tests/framework/vst2/vst2_rig.h"

namespace {

using namespace mpc_test;
using allocation_counter::Counts;

// Uses everything a block hands over and sends MIDI back, without
// allocating anything itself.
class BlockProbe : public mpc::Plugin {
public:
    // Declares that it sends MIDI and gives each of its two parameters a value in the one preset,
    // so that the program and chunk requests the tests make have state to work on.
    BlockProbe() : mpc::Plugin(testInfoWith([](mpc::PluginInfo& i) { i.sendsMidi = true; })) {
        addParameter(floatParam("gain", 0.0f, 2.0f, 1.0f));
        addParameter(choiceParam("mode", {"a", "b"}));
        addPreset("one", {0.5f, 1.0f});
    }
    // The frame's prepare and reset steps are counted so the tests can show that they ran inside
    // the measured blocks and were not skipped.
    void prepare(double, int32_t) override { ++prepares; }
    void reset() override { ++resets; }
    void process(mpc::ProcessContext& context) override {
        // Reads the gain through the parameter's own plain conversion. The default of 1.0 on the 0
        // to 2 range passes input through unchanged.
        const float gain = parameter(0).toPlain(normalizedValue(0));
        // Touches every sample of every output the block hands over, so a buffer the frame built
        // lazily would be caught allocating.
        for (int32_t c = 0; c < context.numOutputs; ++c)
            for (int32_t i = 0; i < context.numSamples; ++i)
                context.outputs[c][i] = context.inputs[c][i] * gain;
        // Echoes each incoming event at its own delta frame, which drives the outgoing queue and
        // the host delivery through audioMasterProcessEvents.
        for (int32_t m = 0; m < context.numMidiEvents; ++m) {
            const mpc::MidiMessage& message = context.midiEvents[m];
            sendMidi(message.deltaFrames, message.data[0], message.data[1], message.data[2]);
        }
        midiSeen += context.numMidiEvents;
        // Reading the time makes the frame ask the host for it (audioMasterGetTime). The tempo
        // then proves that the reading reached the effect.
        tempo = context.time().tempo;
    }
    int prepares = 0;
    int resets = 0;
    int midiSeen = 0;
    double tempo = 0.0;
};

// Returned to the plugin by address from quietHost, so it has to outlive every call. Each test
// sets it before opening.
mpc::VstTimeInfo hostTime;
// Counts audioMasterProcessEvents calls, which is one per block that sent MIDI back.
int hostDeliveries = 0;

// A host that answers without allocating.
intptr_t quietHost(mpc::EffectRecord*, int32_t opcode, int32_t, intptr_t, void*, float) {
    // A nonzero version lets openEffect proceed. Time is answered with the address of hostTime,
    // and every other request gets 0.
    switch (opcode) {
        case mpc::audioMasterVersion: return 2400;
        case mpc::audioMasterGetTime: return reinterpret_cast<intptr_t>(&hostTime);
        case mpc::audioMasterProcessEvents: ++hostDeliveries; return 1;
        default: return 0;
    }
}

// Answers 0 to every request, the version query included. The refused-probe test shows that
// openEffect then returns null.
intptr_t refusingHost(mpc::EffectRecord*, int32_t, int32_t, intptr_t, void*, float) { return 0; }

// Counts factory calls, so a test can show that a refused open never built an effect.
int probesMade = 0;
mpc::Plugin* makeProbe() {
    ++probesMade;
    return new BlockProbe();
}

// A volatile pointer write cannot be dropped as unused, so each step's allocation really happens
// even when its result is never read.
void* volatile sink;

// Shows that the counter sees each kind of allocation, so that the zero
// counts below mean something.
TEST(Allocation, TheCounterSeesEveryKindOfAllocation) {
    using Step = void (*)();
    // The steps share sink and run in order. realloc grows the block malloc made (one allocation
    // and one release), and the next free releases realloc's result.
    const struct {
        const char* what;
        Step step;
        long allocations;
        long releases;
    } steps[] = {
        {"malloc", [] { sink = std::malloc(24); }, 1, 0},
        {"realloc", [] { sink = std::realloc(sink, 4096); }, 1, 1},
        {"free", [] { std::free(sink); }, 0, 1},
        {"calloc", [] { sink = std::calloc(3, 8); }, 1, 0},
        {"free", [] { std::free(sink); }, 0, 1},
        {"new", [] { sink = new int(5); }, 1, 0},
        {"delete", [] { delete static_cast<int*>(sink); }, 0, 1},
        {"new[]", [] { sink = new double[9]; }, 1, 0},
        {"delete[]", [] { delete[] static_cast<double*>(sink); }, 0, 1},
        {"vector",
         [] {
             // The constructor allocates once and the destructor at the end of the lambda releases
             // it, hence 1 and 1.
             std::vector<int> v(100);
             sink = v.data();
         },
         1, 1},
    };
    // Each step gets its own start/stop window, so the counts belong to that step alone.
    for (const auto& s : steps) {
        allocation_counter::start();
        s.step();
        const Counts counts = allocation_counter::stop();
        EXPECT_EQ(counts.allocations, s.allocations) << s.what;
        EXPECT_EQ(counts.releases, s.releases) << s.what;
    }
}

// An alignment beyond the default new alignment makes new and delete use the std::align_val_t
// overloads, which the counter has to replace separately.
struct alignas(64) OverAligned {
    char bytes[64];
};

TEST(Allocation, TheCounterSeesOverAlignedNew) {
    allocation_counter::start();
    sink = new OverAligned;
    delete static_cast<OverAligned*>(sink);
    const Counts counts = allocation_counter::stop();
    EXPECT_EQ(counts.allocations, 1);
    EXPECT_EQ(counts.releases, 1);
}

TEST(Allocation, ProcessingAllocatesAndReleasesNothing) {
    // Clears every field before setting tempo and flags, so the 133 read back later can only have
    // come from this reading.
    hostTime = mpc::VstTimeInfo{};
    hostTime.tempo = 133.0;
    hostTime.flags = mpc::kVstTempoValid | mpc::kVstTransportPlaying;
    hostDeliveries = 0;
    // Opening happens outside the counted window, so only processing is measured.
    mpc::EffectRecord* record = mpc::openEffect(&quietHost, &makeProbe);
    ASSERT_NE(record, nullptr);
    // The record's object holds the Plugin pointer the factory returned, so the cast through
    // Plugin reaches the probe.
    auto& probe = *static_cast<BlockProbe*>(static_cast<mpc::Plugin*>(record->object));
    record->dispatcher(record, mpc::effSetProgram, 0, 0, nullptr, 0.0f);  // a reset request

    // The events and buffers are built before counting starts. The 40 notes are listed with
    // falling delta frames, 40 down to 1, so they are out of order.
    HostEvents events;
    for (int i = 0; i < 40; ++i) events.midi(40 - i, 0x90, static_cast<uint8_t>(i), 100);
    mpc::VstEvents* list = events.list();
    StereoBuffers buffers(256);

    // Each of the four blocks hands over the same 40 events and then processes 256 frames.
    allocation_counter::start();
    for (int block = 0; block < 4; ++block) {
        record->dispatcher(record, mpc::effProcessEvents, 0, 0, list, 0.0f);
        record->processReplacing(record, buffers.inputs, buffers.outputs, 256);
    }
    const Counts counts = allocation_counter::stop();

    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.releases, 0);
    // The counted blocks went through every step of the frame.
    EXPECT_EQ(probe.prepares, 1);
    EXPECT_EQ(probe.resets, 1);
    // 4 blocks of 40 events each give 160.
    EXPECT_EQ(probe.midiSeen, 160);
    // One host delivery per block, carrying the echoed notes.
    EXPECT_EQ(hostDeliveries, 4);
    EXPECT_EQ(probe.tempo, 133.0);
    // Closing after stop() keeps its releases out of the counts.
    record->dispatcher(record, mpc::effClose, 0, 0, nullptr, 0.0f);
}

// The events of a block from a fixed array, as adapters hand out their hosts'.
class ArrayEvents final : public mpc::BlockEvents {
public:
    // Hands out the events in array order until kCount is reached. taken must be set back to 0 to
    // replay them.
    bool next(mpc::BlockEvent& event) override {
        if (taken == kCount) return false;
        event = events[taken++];
        return true;
    }
    static constexpr size_t kCount = 3;
    mpc::BlockEvent events[kCount];
    size_t taken = 0;
};

TEST(Allocation, SplittingABlockAtItsEventsAllocatesNothing) {
    BlockProbe probe;
    // Activation prepares the probe outside the counted window.
    mpc::PluginAccess::activate(probe);
    mpc::HostTimeInfo moved;
    moved.tempo = 90.0;
    ArrayEvents source;
    source.events[0].offset = 16;  // gain, normalised
    // A plain value on the two-entry choice "mode". A value of 1.0 selects the last entry, which
    // reads back as normalised 1.0.
    source.events[1].kind = mpc::BlockEvent::Kind::Plain;
    source.events[1].offset = 64;
    source.events[1].parameter = 1;
    source.events[1].value = 1.0f;
    // From offset 128 on, the parts run with the moved transport, whose tempo is 90.
    source.events[2].kind = mpc::BlockEvent::Kind::Transport;
    source.events[2].offset = 128;
    source.events[2].transport = &moved;
    // Queues 40 notes at offsets 200, 195 and so on down to 5. They spread over the parts that
    // begin at 0, 16, 64 and 128.
    for (int i = 0; i < 40; ++i) mpc::PluginAccess::queueMidi(probe, 200 - 5 * i, 0x90, 60, 1);
    StereoBuffers buffers(256);

    allocation_counter::start();
    for (int block = 0; block < 4; ++block) {
        // Rewinding the source replays the three events, so every block splits into four parts.
        source.taken = 0;
        mpc::PluginAccess::processBlock(probe,
                                        mpc::AudioBlock{buffers.inputs, buffers.outputs, 256},
                                        mpc::HostTimeInfo{}, &source);
    }
    const Counts counts = allocation_counter::stop();

    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.releases, 0);
    EXPECT_EQ(probe.midiSeen, 40);  // in the first block's parts
    EXPECT_EQ(probe.tempo, 90.0);   // the last part ran with the moved transport
    // Plain 1.0 on the choice is its last entry, normalised 1.0.
    EXPECT_EQ(probe.normalizedValue(1), 1.0f);
}

TEST(Allocation, ARefusedVersionProbeAllocatesNothing) {
    probesMade = 0;
    allocation_counter::start();
    // The open is counted. With the version refused, neither the record nor the effect may
    // allocate.
    mpc::EffectRecord* record = mpc::openEffect(&refusingHost, &makeProbe);
    const Counts counts = allocation_counter::stop();
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(probesMade, 0);
    EXPECT_EQ(counts.allocations, 0);
}

TEST(Allocation, AChunkOfUnchangedSizeIsBuiltInTheSameBuffer) {
    mpc::EffectRecord* record = mpc::openEffect(&quietHost, &makeProbe);
    ASSERT_NE(record, nullptr);
    void* chunk = nullptr;
    // The first request builds a buffer and writes its address to chunk. The returned size is kept
    // for comparison.
    const intptr_t size = record->dispatcher(record, mpc::effGetChunk, 0, 0, &chunk, 0.0f);
    // Changes state between the two requests, so the counted one has to build its chunk again in
    // the buffer it already has.
    record->setParameter(record, 0, 0.25f);

    allocation_counter::start();
    const intptr_t again = record->dispatcher(record, mpc::effGetChunk, 0, 0, &chunk, 0.0f);
    const Counts counts = allocation_counter::stop();

    EXPECT_EQ(again, size);
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.releases, 0);
    record->dispatcher(record, mpc::effClose, 0, 0, nullptr, 0.0f);
}

// Whatever opening and use allocated, closing gives back.
TEST(Allocation, ClosingReleasesEverything) {
    // Starts before opening, so everything opening and use allocate is counted along with what
    // closing releases.
    allocation_counter::start();
    mpc::EffectRecord* record = mpc::openEffect(&quietHost, &makeProbe);
    // Keeping every step inside the if makes stop() run even when opening failed. An ASSERT inside
    // the window would return with counting still on.
    if (record != nullptr) {
        char text[64];
        record->dispatcher(record, mpc::effGetParamDisplay, 0, 0, text, 0.0f);
        record->dispatcher(record, mpc::effSetProgram, 0, 0, nullptr, 0.0f);
        void* chunk = nullptr;
        // Takes a chunk and hands it straight back, which exercises both directions of state
        // saving.
        const intptr_t size = record->dispatcher(record, mpc::effGetChunk, 0, 0, &chunk, 0.0f);
        record->dispatcher(record, mpc::effSetChunk, 0, size, chunk, 0.0f);
        record->dispatcher(record, mpc::effClose, 0, 0, nullptr, 0.0f);
    }
    const Counts counts = allocation_counter::stop();
    ASSERT_NE(record, nullptr);
    // Requires some allocation, so that the equality below cannot hold trivially as 0 == 0.
    EXPECT_GT(counts.allocations, 0);
    EXPECT_EQ(counts.releases, counts.allocations);
}

}  // namespace
