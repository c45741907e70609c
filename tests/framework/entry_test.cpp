// Creating the object-and-record pair: the version probe, the record's
// fields, and an effect without a host callback.
#include <gtest/gtest.h>

#include <new>

#include "test_effect.h"

namespace {

using namespace mpc_test;

// A recording effect with a distinctive value in each info field it sets, so every field of the
// record can be matched against a known number, and with a static count of how many times it was
// built.
class DescribedEffect : public RecordingEffect {
public:
    DescribedEffect()
        : RecordingEffect(testInfoWith([](mpc::PluginInfo& i) {
              i.ids.vst2UniqueId = mpc::fourCC("tEsT");
              i.version = 31;
              i.numInputs = 3;
              i.numOutputs = 4;
              i.initialDelay = 64;
          })) {
        // Tests read this counter to tell whether the factory ran at all, for example when the
        // host refuses the version probe.
        ++constructed;
        addParameter(floatParam("a", 0.0f, 1.0f, 0.0f));
        addParameter(floatParam("b", 0.0f, 1.0f, 0.0f));
        // Two parameters and three presets give numParams 2 and numPrograms 3 on the record. Only
        // the first preset carries values, one for each parameter.
        addPreset("one", {0.25f, 0.75f});
        addPreset("two", {});
        addPreset("three", {});
    }
    // The counter is shared by every instance and lives across tests, so a test that checks it
    // sets it to zero first.
    static inline int constructed = 0;
};

TEST(Entry, TheRecordDescribesTheEffect) {
    FakeHost host;
    Instance<DescribedEffect> fx(host);
    const mpc::EffectRecord& r = *fx.record;
    EXPECT_EQ(r.magic, 0x56737450);
    EXPECT_EQ(r.dispatcher, &mpcDispatcher);
    // Only the replacing path is offered, matching effFlagsCanReplacing in the flags below.
    EXPECT_EQ(r.process, nullptr);
    EXPECT_EQ(r.setParameter, &mpcSetParameter);
    EXPECT_EQ(r.getParameter, &mpcGetParameter);
    EXPECT_EQ(r.numPrograms, 3);
    EXPECT_EQ(r.numParams, 2);
    EXPECT_EQ(r.numInputs, 3);
    EXPECT_EQ(r.numOutputs, 4);
    EXPECT_EQ(r.flags, mpc::effFlagsCanReplacing | mpc::effFlagsProgramChunks);
    EXPECT_EQ(r.resvd1, 0);
    EXPECT_EQ(r.resvd2, 0);
    EXPECT_EQ(r.initialDelay, 64);
    EXPECT_EQ(r.realQualities, 0);
    EXPECT_EQ(r.offQualities, 0);
    EXPECT_EQ(r.ioRatio, 1.0f);
    // The static_cast yields the address of the Plugin base within the effect, which is the
    // pointer the record stores.
    EXPECT_EQ(r.object, static_cast<mpc::Plugin*>(&fx.effect()));
    EXPECT_EQ(r.user, nullptr);
    // fourCC packs the first character into the top byte: 't' lands in bits 24 to 31 and 'T' in
    // bits 0 to 7.
    EXPECT_EQ(r.uniqueID, ('t' << 24) | ('E' << 16) | ('s' << 8) | 'T');
    EXPECT_EQ(r.version, 31);
    EXPECT_EQ(r.processReplacing, &mpcProcessReplacing);
    EXPECT_EQ(r.processDoubleReplacing, nullptr);
    for (char b : r.future) EXPECT_EQ(b, 0);
    // instanceOf leads from the record back to the per-instance state that holds the host callback
    // given at opening.
    EXPECT_EQ(mpc::instanceOf(fx.record).hostCallback, &FakeHost::callback);
    // Calls to the host carry the record.
    mpc::callHost(mpc::instanceOf(fx.record), mpc::audioMasterUpdateDisplay, 0, 0, nullptr, 0.0f);
    // The host sees exactly one such call, and it carries the record as its effect argument.
    ASSERT_EQ(host.callsWith(mpc::audioMasterUpdateDisplay).size(), 1u);
    EXPECT_EQ(host.callsWith(mpc::audioMasterUpdateDisplay)[0].effect, fx.record);
}

TEST(Entry, TheHostIsAskedForItsVersionFirstAndOnce) {
    FakeHost host;
    DescribedEffect::constructed = 0;
    Instance<DescribedEffect> fx(host);
    // The version query is the only host call made while opening. It is sent with a null record
    // and zero in every other argument, and the effect is built exactly once.
    ASSERT_EQ(host.calls.size(), 1u);
    const FakeHost::Call& probe = host.calls[0];
    EXPECT_EQ(probe.effect, nullptr);
    EXPECT_EQ(probe.opcode, mpc::audioMasterVersion);
    EXPECT_EQ(probe.index, 0);
    EXPECT_EQ(probe.value, 0);
    EXPECT_EQ(probe.ptr, nullptr);
    EXPECT_EQ(probe.opt, 0.0f);
    EXPECT_EQ(DescribedEffect::constructed, 1);
}

TEST(Entry, AHostAnsweringZeroGetsNothingAndNoEffectIsMade) {
    // Zero, one, minus one and 2400 are tried; of these only zero refuses.
    for (intptr_t answer : {intptr_t{0}, intptr_t{1}, intptr_t{-1}, intptr_t{2400}}) {
        FakeHost host;
        host.versionAnswer = answer;
        DescribedEffect::constructed = 0;
        mpc::EffectRecord* record = mpc::openEffect(&FakeHost::callback, &create<DescribedEffect>);
        // The record is null exactly when the host answered zero, and in that case the factory
        // never ran.
        EXPECT_EQ(record == nullptr, answer == 0) << answer;
        EXPECT_EQ(DescribedEffect::constructed, answer == 0 ? 0 : 1) << answer;
        // Each opened record is closed through effClose before this iteration's host goes out of
        // scope.
        if (record != nullptr) record->dispatcher(record, mpc::effClose, 0, 0, nullptr, 0.0f);
    }
}

// Declares no presets, yet the record still reports one program.
class NoProgramsEffect : public RecordingEffect {
public:
    NoProgramsEffect() { addParameter(floatParam("a", 0.0f, 1.0f, 0.0f)); }
};

TEST(Entry, WithoutAHostCallbackTheEffectWorksAndCallsNobody) {
    // Built without a host, so the host callback stays null and every path below has to work
    // without calling out.
    Instance<NoProgramsEffect> fx;
    ASSERT_NE(fx.record, nullptr);
    EXPECT_EQ(mpc::instanceOf(fx.record).hostCallback, nullptr);
    EXPECT_EQ(fx.record->numPrograms, 1);
    // effGetVstVersion is answered 2400 by the plug-in itself.
    EXPECT_EQ(fx.dispatch(mpc::effGetVstVersion), 2400);
    fx.setParameter(0, 0.5f);
    EXPECT_EQ(fx.getParameter(0), 0.5f);
    fx.dispatch(mpc::effSetProgram, 0, 0);
    fx.dispatch(mpc::effMainsChanged, 0, 1);
    StereoBuffers buffers(16);
    fx.process(buffers.inputs, buffers.outputs, 16);
    ASSERT_EQ(fx.effect().blocks.size(), 1u);
    // With no host to ask, the block's time info is marked not valid.
    EXPECT_FALSE(fx.effect().blocks[0].context.timeInfo.valid);
}

// openEffect has to catch this and return null, with or without a host callback.
mpc::Plugin* failingFactory() { throw std::bad_alloc(); }
mpc::Plugin* nullFactory() { return nullptr; }

// Declares no VST 2.x ID, so it is offered in other formats only.
class OtherFormatsEffect : public RecordingEffect {
public:
    OtherFormatsEffect()
        : RecordingEffect(testInfoWith([](mpc::PluginInfo& i) { i.ids.vst2UniqueId = 0; })) {}
};

TEST(Entry, AFailedConstructionOrAnEffectWithoutAVst2IdGivesTheHostNull) {
    FakeHost host;
    EXPECT_EQ(mpc::openEffect(&FakeHost::callback, &failingFactory), nullptr);
    EXPECT_EQ(mpc::openEffect(&FakeHost::callback, &nullFactory), nullptr);
    EXPECT_EQ(mpc::openEffect(nullptr, &failingFactory), nullptr);
    // A zero VST 2.x ID gives the host null, just as a failed construction does.
    EXPECT_EQ(mpc::openEffect(&FakeHost::callback, &create<OtherFormatsEffect>), nullptr);
}

// Parameter and program changes on the first instance leave the second at its defaults, and
// closing the first leaves the second working.
TEST(Entry, InstancesShareNothing) {
    Instance<DescribedEffect> first;
    Instance<DescribedEffect> second;
    first.setParameter(0, 0.9f);
    first.dispatch(mpc::effSetProgram, 0, 2);
    EXPECT_EQ(second.getParameter(0), 0.0f);
    EXPECT_EQ(second.dispatch(mpc::effGetProgram), 0);
    first.close();
    second.setParameter(1, 0.3f);
    EXPECT_EQ(second.getParameter(1), 0.3f);
}

}  // namespace
