// The state chunk: its bytes, restoring values, and damaged or hostile input.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "test_effect.h"

namespace {

using namespace mpc_test;

// A quiet NaN and an infinity, used as stored values that the loader must refuse in favour of the
// plain value.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The two parameters of the worked example.
class TwoParameterEffect : public RecordingEffect {
public:
    // Both presets have empty value lists, so the only effect is that program numbers 0 and 1
    // exist for the program test further down.
    TwoParameterEffect() {
        addParameter(floatParam("fb", -100.0f, 100.0f, 0.0f));
        addParameter(floatParam("mix", 0.0f, 100.0f, 50.0f));
        addPreset("one", {});
        addPreset("two", {});
    }
};

// One parameter of each kind and mapping.
class MixedEffect : public RecordingEffect {
public:
    // Each parameter maps normalised values to plain values in a different way: logarithmic,
    // curved, integer, boolean, choice, and a range whose minimum is above its maximum. A round
    // trip through the plain value alone would lose bits, which is why the stored normalised value
    // exists.
    MixedEffect() {
        mpc::Parameter freq = floatParam("freq", 20.0f, 20000.0f, 1000.0f);
        freq.logarithmic = true;
        mpc::Parameter curved = floatParam("curved", 0.0f, 1.0f, 0.5f);
        curved.curve = 3.0f;
        addParameter(freq);
        addParameter(curved);
        addParameter(intParam("int", -5.0f, 12.0f, 0.0f));
        addParameter(boolParam("bool"));
        addParameter(choiceParam("choice", {"a", "b", "c", "d", "e"}, 2));
        addParameter(floatParam("falling", 10.0f, -10.0f, 0.0f));
    }
};

// A fresh instance at its defaults must save exactly these bytes, so any change to the layout,
// field order or byte order of the chunk fails here.
TEST(Chunk, MatchesTheWorkedExampleByteForByte) {
    Core<TwoParameterEffect> fx;
    const std::vector<uint8_t> expected = {
        0x4D, 0x50, 0x43, 0x50, 0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02,
        0x66, 0x62, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3F, 0x03, 0x6D, 0x69,
        0x78, 0x00, 0x00, 0x48, 0x42, 0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(saveChunk(fx), expected);
}

// Random normalised values, including ends, a subnormal and steps that are no
// whole plain value, come back bit for bit, in the same and a fresh instance.
TEST(Chunk, RoundTripRestoresEveryNormalisedValueBitForBit) {
    // A fixed seed makes every round, and any failure, repeat on each run.
    std::mt19937 random(20240611u);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int round = 0; round < 50; ++round) {
        Core<MixedEffect> source;
        std::vector<float> values;
        for (int32_t i = 0; i < source.effect().numParameters(); ++i) {
            float v = unit(random);
            // Round 0 puts the ends of the range on alternate parameters: 0 on even indices and 1
            // on odd ones.
            if (round == 0) v = i % 2 == 0 ? 0.0f : 1.0f;
            // Round 1 uses 1e-40, which is below the smallest normal float and so is subnormal.
            if (round == 1) v = 1e-40f;
            source.setParameter(i, v);
            // The value is recorded as the instance reports it, not as it was set. The integer,
            // boolean and choice parameters may snap a value, and the test compares against what
            // was actually held.
            values.push_back(source.getParameter(i));
        }
        // The extra state changes with each round and includes a zero byte and 0xFF, so the
        // trailer cannot be mistaken for text.
        source.effect().extraToSave = {static_cast<uint8_t>(round), 0x00, 0xFF};
        const std::vector<uint8_t> chunk = saveChunk(source);

        Core<MixedEffect> fresh;
        // Clearing the records drops those made during construction, so that changes and
        // extraLoaded count only what this load produced.
        fresh.effect().clearRecords();
        EXPECT_EQ(loadChunk(fresh, chunk), 1);
        for (int32_t i = 0; i < fresh.effect().numParameters(); ++i)
            EXPECT_EQ(bitsOf(fresh.getParameter(i)), bitsOf(values[static_cast<size_t>(i)]))
                << "round " << round << ", parameter " << i;
        ASSERT_EQ(fresh.effect().extraLoaded.size(), 1u);
        EXPECT_EQ(fresh.effect().extraLoaded[0], source.effect().extraToSave);
        // A successful load leaves a reset pending for the effect.
        EXPECT_TRUE(mpc::PluginAccess::resetPending(fresh.effect()));

        // Every value is moved to 0.5 first, so a restore into the same instance can be seen.
        for (int32_t i = 0; i < source.effect().numParameters(); ++i) source.setParameter(i, 0.5f);
        EXPECT_EQ(loadChunk(source, chunk), 1);
        for (int32_t i = 0; i < source.effect().numParameters(); ++i)
            EXPECT_EQ(bitsOf(source.getParameter(i)), bitsOf(values[static_cast<size_t>(i)]));
    }
}

TEST(Chunk, EachLoadedEntryReachesTheEffectOnce) {
    Core<TwoParameterEffect> fx;
    fx.effect().clearRecords();
    ChunkBytes chunk;
    // The header declares version 2 and two entries; the final u32 is an extra length of zero.
    chunk.header(2, 2).entry("fb", -50.0f, 0.25f).entry("mix", 80.0f, 0.8f).u32(0);
    EXPECT_EQ(loadChunk(fx, chunk.bytes), 1);
    ASSERT_EQ(fx.effect().changes.size(), 2u);
    EXPECT_EQ(fx.effect().changes[0].index, 0);
    EXPECT_EQ(fx.effect().changes[0].plain, -50.0f);
    EXPECT_EQ(fx.effect().changes[1].index, 1);
    EXPECT_EQ(fx.effect().changes[1].plain, 80.0f);
    EXPECT_TRUE(fx.effect().extraLoaded.empty());  // extra length 0
}

// A stored value within tolerance of the plain value, but not equal to what
// the plain value maps to, shows whether the stored value was read at all.
TEST(Chunk, VersionsBelowTwoHaveNoStoredValueAndLaterOnesReadLikeTwo) {
    // Worked example for "mix" (range 0..100): the plain value 25 maps to 0.25. The stored value
    // 0.250001 is close enough to be kept from version 2 on, while versions 0 and 1 carry no
    // stored value and give 0.25. For "fb" (range -100..100), the plain value 50 gives (50 + 100)
    // / 200 = 0.75 in every version.
    const float nearStored = 0.250001f;  // plain 25.0001, within tolerance of 25
    ASSERT_NE(nearStored, 0.25f);
    // The largest version number, 0xFFFFFFFF, is read in the same way as version 2.
    for (uint32_t version : {0u, 1u, 2u, 3u, 0xFFFFFFFFu}) {
        Core<TwoParameterEffect> fx;
        ChunkBytes chunk;
        chunk.header(version, 2);
        if (version < 2)
            chunk.entryV1("fb", 50.0f).entryV1("mix", 25.0f);
        else
            chunk.entry("fb", 50.0f, 0.75f).entry("mix", 25.0f, nearStored);
        chunk.u32(0);
        EXPECT_EQ(loadChunk(fx, chunk.bytes), 1) << "version " << version;
        EXPECT_EQ(fx.getParameter(0), 0.75f) << "version " << version;
        EXPECT_EQ(fx.getParameter(1), version < 2 ? 0.25f : nearStored) << "version " << version;
    }
}

// One case: a label for failure messages, the key written, the plain and stored values of the
// entry, and the normalised value the parameter must then hold.
struct ToleranceCase {
    const char* what;
    const char* key;
    float plain;
    float stored;
    float expected;
};

TEST(Chunk, ThePlainValueDecidesAndTheStoredValueIsTakenOnlyWithinTolerance) {
    // These cases pin the tolerance. Near zero, 5e-7 is kept and 2e-6 is refused. At 1.0, however,
    // 0.99999 is kept even though it differs by 1e-5, so the tolerance grows with the value. A
    // stored value outside 0..1, or one that is not finite, falls back to the plain value. A plain
    // value outside the range is clamped: 150 gives 1 and -20 gives 0.
    const ToleranceCase cases[] = {
        {"stored maps elsewhere", "mix", 25.0f, 0.9f, 0.25f},
        {"stored within tolerance", "mix", 25.0f, 0.250001f, 0.250001f},
        {"near zero, just inside", "mix", 0.0f, 0.0000005f, 0.0000005f},
        {"near zero, just outside", "mix", 0.0f, 0.000002f, 0.0f},
        {"large values, relative", "mix", 100.0f, 0.99999f, 0.99999f},
        {"stored below 0", "mix", 25.0f, -1.0f, 0.25f},
        {"stored above 1", "mix", 25.0f, 1.5f, 0.25f},
        {"stored NaN", "mix", 25.0f, kNaN, 0.25f},
        {"stored infinite", "mix", 25.0f, kInf, 0.25f},
        {"plain above the range", "mix", 150.0f, 0.2f, 1.0f},
        {"plain below the range", "mix", -20.0f, 0.5f, 0.0f},
        {"plain far below a signed range", "fb", -1000.0f, 0.7f, 0.0f},
    };
    for (const ToleranceCase& c : cases) {
        Core<TwoParameterEffect> fx;
        ChunkBytes chunk;
        chunk.header(2, 1).entry(c.key, c.plain, c.stored).u32(0);
        EXPECT_EQ(loadChunk(fx, chunk.bytes), 1) << c.what;
        // The key selects the index the test reads: "fb" is 0 and "mix" is 1.
        const int32_t index = std::string(c.key) == "fb" ? 0 : 1;
        EXPECT_EQ(fx.getParameter(index), c.expected) << c.what;
    }
}

TEST(Chunk, EntriesAreMatchedByExactKey) {
    Core<TwoParameterEffect> fx;
    fx.effect().clearRecords();
    ChunkBytes chunk;
    // The count covers all five entries, including those that match nothing.
    chunk.header(2, 5)
        .entry("mix", 10.0f, 0.1f)
        .entry("MIX", 90.0f, 0.9f)     // differs only in case: skipped
        .entry("unknown", 1.0f, 1.0f)  // no such parameter: skipped
        .entry("fb", 100.0f, 1.0f)     // out of index order
        .entry("mix", 80.0f, 0.8f)     // a second time: this one stands
        .u32(0);
    EXPECT_EQ(loadChunk(fx, chunk.bytes), 1);
    // Changes arrive in chunk order, not index order, and a repeated key is applied again, so its
    // last value stays.
    const std::vector<std::pair<int32_t, float>> expected = {{1, 10.0f}, {0, 100.0f}, {1, 80.0f}};
    ASSERT_EQ(fx.effect().changes.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(fx.effect().changes[i].index, expected[i].first);
        EXPECT_EQ(fx.effect().changes[i].plain, expected[i].second);
    }
    // A plain value of 100 for "fb" (range -100..100) maps to 1.0.
    EXPECT_EQ(fx.getParameter(0), 1.0f);
    EXPECT_EQ(fx.getParameter(1), 0.8f);
}

TEST(Chunk, AnEmptyChunkIsTakenAndOnlyRequestsAReset) {
    Core<TwoParameterEffect> fx;
    fx.effect().clearRecords();
    ChunkBytes chunk;
    // The header alone is 12 bytes: magic, version and count. Even without the extra-length field
    // the chunk is accepted.
    chunk.header(2, 0);
    ASSERT_EQ(chunk.bytes.size(), 12u);
    EXPECT_EQ(loadChunk(fx, chunk.bytes), 1);
    EXPECT_TRUE(fx.effect().changes.empty());
    EXPECT_TRUE(fx.effect().extraLoaded.empty());
    EXPECT_TRUE(mpc::PluginAccess::resetPending(fx.effect()));
    // "mix" keeps its default plain value of 50, which is 0.5.
    EXPECT_EQ(fx.getParameter(1), 0.5f);
}

TEST(Chunk, ACountBeyondTheEntriesPresentFailsAfterApplyingThem) {
    // Both counts claim more entries than the two that are present, one of them the largest
    // possible count.
    const uint32_t counts[] = {3u, 0xFFFFFFFFu};
    for (uint32_t count : counts) {
        for (bool trailer : {false, true}) {
            Core<TwoParameterEffect> fx;
            fx.effect().clearRecords();
            ChunkBytes chunk;
            chunk.header(2, count).entry("fb", -50.0f, 0.25f).entry("mix", 80.0f, 0.8f);
            // The bytes after the second entry are read as the start of a third entry and do not
            // complete it, so the load still fails.
            if (trailer) chunk.u32(2).u8(1).u8(2);
            EXPECT_EQ(loadChunk(fx, chunk.bytes), 0) << count;
            EXPECT_EQ(fx.effect().changes.size(), 2u) << count;
            EXPECT_EQ(fx.getParameter(1), 0.8f);
            // A failed load requests no reset and delivers no extra state, but the entries it read
            // before the cut remain applied.
            EXPECT_FALSE(mpc::PluginAccess::resetPending(fx.effect())) << count;
            EXPECT_TRUE(fx.effect().extraLoaded.empty()) << count;
        }
    }
}

TEST(Chunk, ACountBelowTheEntriesPresentReadsTheRestAsTrailer) {
    Core<TwoParameterEffect> fx;
    fx.effect().clearRecords();
    ChunkBytes chunk;
    // The bytes after the one entry read are 3 'm' 'i' 'x': a length far beyond what is left.
    chunk.header(2, 1).entry("fb", -50.0f, 0.25f).entry("mix", 80.0f, 0.8f).u32(0);
    // A trailer whose length does not fit the remaining bytes is passed over; the load still
    // succeeds.
    EXPECT_EQ(loadChunk(fx, chunk.bytes), 1);
    EXPECT_EQ(fx.effect().changes.size(), 1u);
    // The second entry was never read as an entry, so "mix" keeps its default.
    EXPECT_EQ(fx.getParameter(1), 0.5f);
    EXPECT_TRUE(fx.effect().extraLoaded.empty());
}

TEST(Chunk, RefusesAbsentShortOrForeignBytesWithoutChangingAnything) {
    Core<TwoParameterEffect> fx;
    fx.effect().clearRecords();
    // A null pointer is refused even when a nonzero size is given.
    EXPECT_FALSE(mpc::PluginAccess::setChunk(fx.effect(), nullptr, 100));
    ChunkBytes foreign;
    foreign.magic("MPCQ").u32(2).u32(0).u32(0);
    EXPECT_FALSE(loadChunk(fx, foreign.bytes));
    ChunkBytes lowerCase;
    lowerCase.magic("mpcp").u32(2).u32(0).u32(0);
    EXPECT_FALSE(loadChunk(fx, lowerCase.bytes));
    ChunkBytes shortHeader;
    // Magic plus version only is shorter than the 12-byte header.
    shortHeader.magic().u32(2);
    EXPECT_FALSE(loadChunk(fx, shortHeader.bytes));
    EXPECT_TRUE(fx.effect().changes.empty());
    EXPECT_FALSE(mpc::PluginAccess::resetPending(fx.effect()));
}

// Every prefix of a valid chunk, each in a heap block of exactly its size:
// false until the last entry is complete (with the complete entries before
// the cut applied), true from there on, the extra bytes only when all there.
TEST(Chunk, EveryPrefixOfAValidChunkGivesTheResultOfTheEntriesItHolds) {
    Core<MixedEffect> source;
    for (int32_t i = 0; i < source.effect().numParameters(); ++i) source.setParameter(i, 0.3f);
    source.effect().extraToSave = {7, 8, 9};
    const std::vector<uint8_t> chunk = saveChunk(source);

    std::vector<size_t> entryEnds;
    // The 12 header bytes are followed by entries, each one length byte, the key, and two 4-byte
    // floats: the plain value, then the stored value.
    size_t pos = 12;
    for (int32_t i = 0; i < source.effect().numParameters(); ++i) {
        pos += 1 + source.effect().parameter(i).key.size() + 8;
        entryEnds.push_back(pos);
    }
    // After the entries come the 4-byte extra length and the three extra bytes.
    ASSERT_EQ(chunk.size(), pos + 4 + 3);

    for (size_t size = 0; size <= chunk.size(); ++size) {
        Core<MixedEffect> fx;
        fx.effect().clearRecords();
        const std::vector<uint8_t> prefix(chunk.begin(),
                                          chunk.begin() + static_cast<ptrdiff_t>(size));
        const bool complete = size >= entryEnds.back();
        size_t applied = 0;
        // Below 12 bytes there is no complete header, so no entry can be applied.
        if (size >= 12)
            for (size_t end : entryEnds) applied += end <= size ? 1 : 0;

        EXPECT_EQ(loadChunk(fx, prefix), complete ? 1 : 0) << "size " << size;
        EXPECT_EQ(fx.effect().changes.size(), applied) << "size " << size;
        // A reset is requested exactly when the load succeeds.
        EXPECT_EQ(mpc::PluginAccess::resetPending(fx.effect()), complete) << "size " << size;
        EXPECT_EQ(fx.effect().extraLoaded.size(), size == chunk.size() ? 1u : 0u)
            << "size " << size;
    }
}

TEST(Chunk, HostileLengthsAreRefusedWithinTheGivenBytes) {
    // 255 is the longest key one length byte can describe.
    const std::string longKey(255, 'k');
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        intptr_t result;
    };
    // This builds a header for one entry, a length byte of 255 and the 255 key bytes, without
    // values, so each case can cut the entry at a different point.
    const auto longEntry = [&] { return ChunkBytes().header(2, 1).u8(255).text(longKey); };
    // The last three cases are complete chunks with a missing or overlong trailer. Each load
    // succeeds, but no extra state reaches the effect.
    const Case cases[] = {
        {"key length 255 as the last byte", ChunkBytes().header(2, 1).u8(255).bytes, 0},
        {"key of 255 bytes, plain cut", longEntry().u8(0).u8(0).u8(0).bytes, 0},
        {"key of 255 bytes, stored cut", longEntry().f32(1.0f).u8(0).u8(0).u8(0).bytes, 0},
        {"key of 255 bytes, complete", longEntry().f32(1.0f).f32(1.0f).bytes, 1},
        {"extra length 0xFFFFFFFF",
         ChunkBytes().header(2, 1).entry("mix", 80.0f, 0.8f).u32(0xFFFFFFFFu).u8(1).u8(2).bytes, 1},
        {"extra length one beyond", ChunkBytes().header(2, 0).u32(3).u8(1).u8(2).bytes, 1},
        {"three bytes where the extra length goes",
         ChunkBytes().header(2, 0).u8(1).u8(0).u8(0).bytes, 1},
    };
    for (const Case& c : cases) {
        Core<TwoParameterEffect> fx;
        fx.effect().clearRecords();
        EXPECT_EQ(loadChunk(fx, c.bytes), c.result) << c.what;
        EXPECT_TRUE(fx.effect().extraLoaded.empty()) << c.what;
    }
}

TEST(Chunk, ExtraStateTravelsInTheTrailer) {
    Core<TwoParameterEffect> source;
    source.effect().extraToSave = {0xDE, 0xAD, 0x00, 0xBE, 0xEF};
    const std::vector<uint8_t> chunk = saveChunk(source);
    // 39 = 12 header bytes + (1 + 2 + 8) for "fb" + (1 + 3 + 8) for "mix" + 4 for the extra
    // length; the 5 extra bytes come on top.
    ASSERT_EQ(chunk.size(), 39u + 5u);
    // The trailer is the length 5 written least significant byte first, followed by the bytes
    // exactly as the effect gave them.
    EXPECT_EQ(std::vector<uint8_t>(chunk.end() - 9, chunk.end()),
              (std::vector<uint8_t>{5, 0, 0, 0, 0xDE, 0xAD, 0x00, 0xBE, 0xEF}));

    Core<TwoParameterEffect> target;
    EXPECT_EQ(loadChunk(target, chunk), 1);
    ASSERT_EQ(target.effect().extraLoaded.size(), 1u);
    EXPECT_EQ(target.effect().extraLoaded[0], source.effect().extraToSave);
}

class LongKeyEffect : public RecordingEffect {
public:
    LongKeyEffect() {
        // 300 bytes is longer than one length byte can describe.
        addParameter(floatParam(std::string(300, 'k'), 0.0f, 1.0f, 0.0f));
        addParameter(floatParam("short", 0.0f, 1.0f, 0.0f));
    }
};

TEST(Chunk, AKeyLongerThan255BytesIsWrittenCutAndNotRestored) {
    Core<LongKeyEffect> source;
    source.setParameter(0, 0.75f);
    source.setParameter(1, 0.75f);
    const std::vector<uint8_t> chunk = saveChunk(source);
    // 16 is the header plus the extra length. The long key is written as 255 bytes with its length
    // byte and 8 value bytes, and "short" takes 1 + 5 + 8 bytes.
    ASSERT_EQ(chunk.size(), 16u + (255 + 9) + (5 + 9));
    EXPECT_EQ(chunk[12], 255);

    Core<LongKeyEffect> target;
    EXPECT_EQ(loadChunk(target, chunk), 1);
    // The shortened key matches no parameter, so parameter 0 keeps its default of 0 while "short"
    // is restored.
    EXPECT_EQ(target.getParameter(0), 0.0f);
    EXPECT_EQ(target.getParameter(1), 0.75f);
}

TEST(Chunk, LoadingKeepsTheProgramNumberAndTheSavedChunk) {
    Core<TwoParameterEffect> fx;
    mpc::PluginAccess::setProgram(fx.effect(), 1);
    // The held buffer's address and a copy of its bytes are taken before the load, so both can be
    // checked afterwards.
    const std::vector<uint8_t>& held = mpc::PluginAccess::getChunk(fx.effect());
    const uint8_t* savedAt = held.data();
    const std::vector<uint8_t> saved = held;

    ChunkBytes other;
    other.header(2, 1).entry("mix", 10.0f, 0.1f).u32(0);
    EXPECT_TRUE(loadChunk(fx, other.bytes));

    // Loading a chunk leaves the current program number unchanged.
    EXPECT_EQ(fx.effect().currentProgram(), 1);
    // A host may still hold the saved chunk's address: its bytes stay.
    EXPECT_EQ(std::memcmp(savedAt, saved.data(), saved.size()), 0);
    EXPECT_EQ(mpc::PluginAccess::getChunk(fx.effect()).data(), savedAt);
}

TEST(Chunk, RepeatedRequestsGiveTheSameBytesAtTheSameAddress) {
    Core<MixedEffect> fx;
    fx.effect().extraToSave = {1, 2, 3};
    // With nothing changed between them, the second request must give back the same buffer as the
    // first.
    const std::vector<uint8_t>& first = mpc::PluginAccess::getChunk(fx.effect());
    const uint8_t* firstAt = first.data();
    const std::vector<uint8_t> firstBytes = first;
    const std::vector<uint8_t>& second = mpc::PluginAccess::getChunk(fx.effect());
    EXPECT_EQ(second.data(), firstAt);
    EXPECT_EQ(second, firstBytes);
}

}  // namespace
