// The effect record as the host receives it from the built library.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "effect/kelvophaser.h"
#include "framework/vst2/abi.h"
#include "plugin_path.h"

using namespace kelvo;  // the effect's names

namespace {

// memcpy from a byte offset reads the raw layout with no alignment requirement and without going
// through the structure's member names.
template <typename T>
T readAt(const mpc::EffectRecord& record, size_t offset) {
    T value;
    std::memcpy(&value, reinterpret_cast<const unsigned char*>(&record) + offset, sizeof value);
    return value;
}

// The pointer size selects between the 64-bit and 32-bit offsets used below.
constexpr bool k64 = sizeof(void*) == 8;

// The record is 192 bytes on 64-bit builds and 144 bytes on 32-bit ones. Every field is read at
// its fixed byte offset, so a reordered or resized member fails here.
TEST(Record, FieldsAtTheirOffsets) {
    vsthost::Effect effect = loadKelvoPhaser();
    const mpc::EffectRecord& r = effect.record();
    EXPECT_EQ(sizeof(mpc::EffectRecord), k64 ? 192u : 144u);

    EXPECT_EQ(readAt<int32_t>(r, 0), 0x56737450);        // 'VstP'
    EXPECT_NE(readAt<void*>(r, k64 ? 8 : 4), nullptr);   // dispatcher
    EXPECT_EQ(readAt<void*>(r, k64 ? 16 : 8), nullptr);  // accumulating process: not offered
    EXPECT_NE(readAt<void*>(r, k64 ? 24 : 12), nullptr);
    EXPECT_NE(readAt<void*>(r, k64 ? 32 : 16), nullptr);
    EXPECT_EQ(readAt<int32_t>(r, k64 ? 40 : 20), kKelvoProgramCount);
    EXPECT_EQ(readAt<int32_t>(r, k64 ? 44 : 24), kKelvoParameterCount);
    EXPECT_EQ(readAt<int32_t>(r, k64 ? 48 : 28), 2);
    EXPECT_EQ(readAt<int32_t>(r, k64 ? 52 : 32), 2);
    EXPECT_EQ(readAt<int32_t>(r, k64 ? 56 : 36), 48);  // can-replacing + program chunks
    EXPECT_EQ(readAt<intptr_t>(r, k64 ? 64 : 40), 0);
    EXPECT_EQ(readAt<intptr_t>(r, k64 ? 72 : 44), 0);
    EXPECT_EQ(readAt<int32_t>(r, k64 ? 80 : 48), 0);      // initial delay
    EXPECT_EQ(readAt<float>(r, k64 ? 92 : 60), 1.0f);     // ioRatio
    EXPECT_NE(readAt<void*>(r, k64 ? 96 : 64), nullptr);  // object
    // The four-character identifier 'kvlo' is followed by the version 2002, the same number
    // effGetVendorVersion answers.
    EXPECT_EQ(readAt<int32_t>(r, k64 ? 112 : 72), mpc::fourCharCode('k', 'v', 'l', 'o'));
    EXPECT_EQ(readAt<int32_t>(r, k64 ? 116 : 76), 2002);
    EXPECT_NE(readAt<void*>(r, k64 ? 120 : 80), nullptr);  // processReplacing
    EXPECT_EQ(readAt<void*>(r, k64 ? 128 : 84), nullptr);  // no double processing
    // The reserved area runs 56 bytes from offset 136 to 192 on 64-bit builds, and from 88 to 144
    // on 32-bit ones. Either way it ends exactly at the end of the record.
    const unsigned char* future = reinterpret_cast<const unsigned char*>(&r) + (k64 ? 136 : 88);
    EXPECT_EQ(std::vector<unsigned char>(future, future + 56), std::vector<unsigned char>(56, 0));
    // On 64-bit builds the int32 fields at offsets 0 and 56 are each followed by a 4-byte gap
    // before an 8-byte field, at offsets 8 and 64.
    if (k64) {  // both padding words stay zero
        EXPECT_EQ(readAt<int32_t>(r, 4), 0);
        EXPECT_EQ(readAt<int32_t>(r, 60), 0);
    }
}

// Creating the effect makes exactly one host call, the version probe. It passes a null effect
// pointer because the record has not yet been handed to the host.
TEST(Record, VersionProbeIsTheOnlyCallDuringCreation) {
    vsthost::Effect effect = loadKelvoPhaser();
    EXPECT_EQ(effect.host().callCount(mpc::audioMasterVersion), 1u);
    EXPECT_EQ(effect.host().totalCalls(), 1u);
    const auto probe = effect.host().lastCall(mpc::audioMasterVersion);
    ASSERT_TRUE(probe.has_value());
    EXPECT_EQ(probe->effect, nullptr);
}

// The second argument is the host's answer to the version probe. Answering 0 makes the entry
// return null, which the loader reports as LoadError.
TEST(Record, HostAnsweringZeroToTheVersionProbeGetsNull) {
    EXPECT_THROW(vsthost::Effect::load(KELVOPHASER_PATH, 0), vsthost::LoadError);
}

// A host without a callback still gets a working effect; its blocks see the
// default transport (nothing to call) and program changes notify nobody.
TEST(Record, NullCallbackGivesAWorkingEffect) {
    // The library is opened directly instead of through vsthost::Effect, so that the entry point
    // can be given a null callback.
    void* library = dlopen(KELVOPHASER_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto entry = reinterpret_cast<vsthost::EntryProc>(dlsym(library, "VSTPluginMain"));
    ASSERT_NE(entry, nullptr);
    mpc::EffectRecord* effect = entry(nullptr);
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->numParams, kKelvoParameterCount);
    // Only the sample rate is set before resuming. The program number travels in the value
    // argument.
    effect->dispatcher(effect, mpc::effSetSampleRate, 0, 0, nullptr, 48000.0f);
    effect->dispatcher(effect, mpc::effMainsChanged, 0, 1, nullptr, 0.0f);
    effect->dispatcher(effect, mpc::effSetProgram, 0, 9, nullptr, 0.0f);
    // The outputs are prefilled with 9.0, so an unwritten output shows in the check of the last
    // sample.
    std::vector<float> left(256, 0.5f), right(256, -0.5f), outL(256, 9.0f), outR(256, 9.0f);
    float* in[2] = {left.data(), right.data()};
    float* out[2] = {outL.data(), outR.data()};
    effect->processReplacing(effect, in, out, 256);
    for (float v : outL) ASSERT_TRUE(std::isfinite(v));
    EXPECT_NE(outL[255], 9.0f);
    EXPECT_EQ(effect->dispatcher(effect, mpc::effGetProgram, 0, 0, nullptr, 0.0f), 9);
    // The effect is closed before dlclose, because its code lives in the library being unloaded.
    effect->dispatcher(effect, mpc::effClose, 0, 0, nullptr, 0.0f);
    dlclose(library);
}

}  // namespace
