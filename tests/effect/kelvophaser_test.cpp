// KelvoPhaser as the framework and the host see it: identity, parameters,
// programs, and the processing rules (mix, update grid, stages, routing, sync).
#include "effect/kelvophaser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "framework/plugin_access.h"
#include "framework/plugin_factory.h"
#include "framework/vst2/abi.h"
#include "tests/effect/effect_rig.h"
#include "tests/effect/response.h"

using namespace kelvo;  // the effect's names

namespace {

using rig::Stereo;

constexpr double kPi = 3.141592653589793;

// Floats are compared by bit pattern here, so that +0 and -0 count as different and an unchanged
// NaN counts as equal, which comparing values would not give.
uint32_t bitsOf(float x) {
    uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Records every value the framework hands to the effect.
class RecordingPhaser : public KelvoPhaser {
public:
    // Each (index, plain value) pair in call order; the override then passes on to KelvoPhaser, so
    // the effect still applies it.
    std::vector<std::pair<int32_t, float>> calls;
    void parameterChanged(int32_t index, float plainValue) override {
        calls.emplace_back(index, plainValue);
        KelvoPhaser::parameterChanged(index, plainValue);
    }
};

// Hosts keep these in projects and sessions: a change loses every saved one.
TEST(KelvoPhaserDefinition, DeclaresItsIdentityInEveryFormatWithoutAnInstance) {
    // pluginInfo is read without constructing an effect, the way formats read it before
    // instantiating.
    const mpc::PluginInfo& info = mpc::pluginInfo();
    EXPECT_STREQ(info.effectName, "Kelvo Phaser");
    EXPECT_STREQ(info.vendorName, "Tandrel");
    EXPECT_EQ(info.category, mpc::PluginCategory::Phaser);
    EXPECT_EQ(info.ids.vst2UniqueId, mpc::fourCC("kvlo"));
    EXPECT_STREQ(info.ids.lv2Uri, "urn:tandrel:kelvo-phaser");
    // The version text is the build's version, and the number says the same.
    EXPECT_STREQ(info.versionText, KELVO_PROJECT_VERSION);
    // The number packs major, minor and patch: for example 1203 gives 1203/1000 = 1, 1203/100 % 10
    // = 2 and 1203 % 100 = 3, so "1.2.3".
    EXPECT_EQ(std::to_string(info.version / 1000) + "." + std::to_string(info.version / 100 % 10) +
                  "." + std::to_string(info.version % 100),
              info.versionText);
    // What createPlugin makes says the same as what formats read beforehand.
    const std::unique_ptr<mpc::Plugin> made(mpc::createPlugin());
    EXPECT_EQ(made->info().ids.vst2UniqueId, info.ids.vst2UniqueId);
    EXPECT_STREQ(made->info().ids.lv2Uri, info.ids.lv2Uri);
    EXPECT_STREQ(made->info().versionText, info.versionText);
}

// Program 0 is reported as current even though none was applied;
// NewInstanceRunsOnTheParameterDefaults checks the sound.
TEST(KelvoPhaserDefinition, NewInstanceRegistersEveryIndexAndEveryProgramAndAppliesNone) {
    KelvoPhaser effect;
    EXPECT_EQ(effect.numParameters(), kKelvoParameterCount);
    EXPECT_EQ(effect.programCount(), kKelvoProgramCount);
    EXPECT_EQ(effect.currentProgram(), 0);
    // ASSERT stops the test here, so that preset(0)->name below is never read through null.
    ASSERT_NE(effect.preset(0), nullptr);
    EXPECT_EQ(effect.programName(0), effect.preset(0)->name);
}

// What the host and the state chunk rely on, for every row of the table: keys
// that tell parameters apart (and fit the chunk's one-byte length), names, a
// range that holds the default, choices that match the range, and a new
// instance that stores and shows the default.
TEST(KelvoPhaserDefinition, EveryParameterIsWellFormedAndStartsAtItsDefault) {
    KelvoPhaser effect;
    std::set<std::string> keys;
    std::set<std::string> names;
    for (int32_t i = 0; i < effect.numParameters(); ++i) {
        const mpc::Parameter& p = effect.parameter(i);
        SCOPED_TRACE(p.key);
        EXPECT_FALSE(p.key.empty());
        // The state chunk stores each key's length in a single byte, so 255 characters is the
        // most.
        EXPECT_LE(p.key.size(), 255u);
        // insert returns false in second when the key is already in the set.
        EXPECT_TRUE(keys.insert(p.key).second) << "key used twice";
        EXPECT_FALSE(p.name.empty());
        EXPECT_TRUE(names.insert(p.name).second) << "name used twice";
        EXPECT_LT(p.minValue, p.maxValue);
        EXPECT_GE(p.defaultValue, p.minValue);
        EXPECT_LE(p.defaultValue, p.maxValue);
        EXPECT_TRUE(p.automatable);
        if (p.type == mpc::ParamType::Choice) {
            // A choice parameter runs from 0 to its last index: four choices give maxValue 3.
            EXPECT_EQ(p.maxValue, static_cast<float>(p.choices.size() - 1));
            EXPECT_EQ(std::set<std::string>(p.choices.begin(), p.choices.end()).size(),
                      p.choices.size())
                << "choice names tell the choices apart";
        } else {
            EXPECT_EQ(p.type, mpc::ParamType::Float);
            EXPECT_TRUE(p.choices.empty());
        }
        // Compared exactly, so the constructor must store each default through the same
        // toNormalized mapping.
        EXPECT_EQ(effect.normalizedValue(i), p.toNormalized(p.defaultValue));
        EXPECT_EQ(mpc::PluginAccess::getParameterText(effect, i), p.formatValue(p.defaultValue));
    }
}

TEST(KelvoPhaserDefinition, DisplayTextFollowsTheLinearMappings) {
    struct Case {
        int32_t index;
        float normalized;
        const char* text;
    };
    // Manual at 0.5 shows 8000, the middle of its linear range; LFO Speed at 1.0 and 0.5 shows
    // 25.00 and 12.50, so its range is 0 to 25. Stages at 0.5 lands on index 1 ("8") while 0.49
    // stays on index 0 ("4"). Feedback at 0 shows its minimum, -100. Division at 7/19 is index 7
    // of 20 choices.
    const Case cases[] = {
        {kManual, 0.5f, "8000"},
        {kLfoSpeed, 1.0f, "25.00"},
        {kLfoSpeed, 0.5f, "12.50"},
        {kStages, 0.5f, "8"},
        {kStages, 0.49f, "4"},
        {kFeedback, 0.0f, "-100"},
        {kLfoDivision, 7.0f / 19.0f, "2/1"},
    };
    KelvoPhaser effect;
    for (const Case& c : cases) {
        // commitNormalized takes the host's route: a normalised value, which the parameter
        // converts to plain.
        mpc::PluginAccess::commitNormalized(effect, c.index, c.normalized);
        EXPECT_EQ(mpc::PluginAccess::getParameterText(effect, c.index), c.text)
            << c.index << " at " << c.normalized;
    }
}

// Selecting a program hands every value, in index order, to the effect bit
// for bit as the program holds it: each lies in its range (a choice: a whole
// index of the list), so the value cell, which keeps normalised values, gives
// it back unchanged. Then a reset is requested.
TEST(KelvoPhaserDefinition, EveryProgramValueLiesInItsRangeAndSurvivesTheValueCell) {
    std::set<std::string> names;
    for (int32_t p = 0; p < kKelvoProgramCount; ++p) {
        // A fresh instance per program, so that calls holds only what this program's selection
        // hands over.
        RecordingPhaser effect;
        ASSERT_NE(effect.preset(p), nullptr);
        const mpc::Preset& program = *effect.preset(p);
        SCOPED_TRACE(program.name);
        EXPECT_TRUE(names.insert(program.name).second) << "program name used twice";
        // Names must fit the VST2 program-name limit.
        EXPECT_LE(program.name.size(), static_cast<size_t>(mpc::kVstMaxProgNameLen));
        ASSERT_EQ(program.values.size(), static_cast<size_t>(kKelvoParameterCount));
        for (int32_t k = 0; k < kKelvoParameterCount; ++k) {
            const mpc::Parameter& parameter = effect.parameter(k);
            const float value = program.values[static_cast<size_t>(k)];
            EXPECT_GE(value, parameter.minValue) << parameter.key;
            EXPECT_LE(value, parameter.maxValue) << parameter.key;
            if (parameter.type == mpc::ParamType::Choice) {
                // A choice value must be a whole index, for example 14.0 and not 14.5.
                EXPECT_EQ(value, std::trunc(value)) << parameter.key;
            }
        }

        // Virtual calls made during KelvoPhaser's constructor resolve to KelvoPhaser itself, so
        // the recording starts empty.
        EXPECT_TRUE(effect.calls.empty());  // construction does not reach a subclass
        EXPECT_FALSE(mpc::PluginAccess::resetPending(effect));
        mpc::PluginAccess::setProgram(effect, p);
        // Exactly one call per parameter: none skipped and none repeated.
        ASSERT_EQ(effect.calls.size(), static_cast<size_t>(kKelvoParameterCount));
        for (int32_t k = 0; k < kKelvoParameterCount; ++k) {
            EXPECT_EQ(effect.calls[static_cast<size_t>(k)].first, k);
            // A value that lost a single bit on its way through the normalised value cell fails
            // here.
            EXPECT_EQ(bitsOf(effect.calls[static_cast<size_t>(k)].second),
                      bitsOf(program.values[static_cast<size_t>(k)]))
                << effect.parameter(k).key;
        }
        EXPECT_TRUE(mpc::PluginAccess::resetPending(effect));
        EXPECT_EQ(effect.currentProgram(), p);
    }
}

// The constructor applies every default, and no program: a fresh instance sounds
// like one whose defaults were all committed again (before prepare, so that
// LFO Speed meets the same tick rate), and not like program 0.
TEST(KelvoPhaserDefinition, NewInstanceRunsOnTheParameterDefaults) {
    const Stereo in = rig::testSignal(9600, 7);
    KelvoPhaser fresh;
    KelvoPhaser reapplied;
    KelvoPhaser program0;
    // Committing every default again after construction must leave the effect in the state the
    // constructor produced.
    for (int32_t i = 0; i < reapplied.numParameters(); ++i)
        mpc::PluginAccess::setParameterPlain(reapplied, i, reapplied.parameter(i).defaultValue);
    mpc::PluginAccess::setProgram(program0, 0);
    // All parameters are set before prepare, so that LFO Speed reaches the oscillator at the same
    // tick rate in all three.
    for (KelvoPhaser* e : {&fresh, &reapplied, &program0}) e->prepare(48000.0, 512);
    const Stereo a = rig::render(fresh, in, 512);
    const Stereo b = rig::render(reapplied, in, 512);
    const Stereo c = rig::render(program0, in, 512);
    EXPECT_TRUE(rig::sameBits(a.left, b.left));
    EXPECT_TRUE(rig::sameBits(a.right, b.right));
    // Program 0 must differ from the defaults audibly; the left channel is enough to show it.
    EXPECT_FALSE(rig::sameBits(a.left, c.left));
}

TEST(KelvoPhaserDefinition, IndicesOutsideTheTableChangeNothing) {
    const Stereo in = rig::testSignal(4800, 3);
    KelvoPhaser plain;
    KelvoPhaser poked;
    // -1, the count itself and 1000 all lie outside the table; equal output bits show that no
    // parameter moved.
    for (int32_t index : {-1, int32_t{kKelvoParameterCount}, 1000})
        poked.parameterChanged(index, 0.75f);
    plain.prepare(48000.0, 256);
    poked.prepare(48000.0, 256);
    EXPECT_TRUE(rig::sameBits(rig::render(plain, in, 256).left, rig::render(poked, in, 256).left));
}

// --- Processing -------------------------------------------------------------

KelvoPhaser& configure(KelvoPhaser& effect,
                       std::initializer_list<std::pair<int32_t, float>> plainValues) {
    // Plain values are applied in list order; returning the effect lets calls be chained.
    for (const auto& [index, value] : plainValues)
        mpc::PluginAccess::setParameterPlain(effect, index, value);
    return effect;
}

TEST(KelvoPhaserProcess, MixZeroPassesTheInputThroughUnchanged) {
    const Stereo in = rig::testSignal(20000, 11);
    for (int32_t program = 0; program < kKelvoProgramCount; ++program) {
        KelvoPhaser effect;
        mpc::PluginAccess::setProgram(effect, program);
        // Set after the program, so it overrides the program's own Mix.
        configure(effect, {{kMix, 0.0f}});
        effect.prepare(44100.0, 512);
        // Blocks of 333 end on a shorter one: 20000 = 60·333 + 20.
        const Stereo out = rig::render(effect, in, 333);
        for (size_t i = 0; i < in.size(); ++i) {
            // Exact equality: at mix 0 the dry signal must come out float for float, not merely
            // close.
            ASSERT_EQ(out.left[i], in.left[i]) << "program " << program << " sample " << i;
            ASSERT_EQ(out.right[i], in.right[i]) << "program " << program << " sample " << i;
        }
    }
}

// Manual 0 Hz and no LFO: every coefficient is -1, the cascade is the identity
// (an even number of inversions), and with feedback the wet part is x / (1 + f).
TEST(KelvoPhaserProcess, ManualZeroWithoutLfoGivesDryPlusWetOverOnePlusFeedback) {
    struct Case {
        float stages;
        float mix;
        float feedback;
    };
    // stages is the choice index (0 for 4 stages, 1 for 8); mix and feedback are in percent.
    const Case cases[] = {{0, 50, 0},     {1, 50, 0},  {0, 100, 0},  {0, 100, 100},
                          {1, 100, -100}, {0, 30, 50}, {1, 80, -40}, {0, 0, 70}};
    const Stereo in = rig::testSignal(4800, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "stages " << c.stages << " mix " << c.mix << " feedback " << c.feedback);
        KelvoPhaser effect;
        configure(effect, {{kStages, c.stages},
                           {kManual, 0.0f},
                           {kLfoDepth, 0.0f},
                           {kMix, c.mix},
                           {kFeedback, c.feedback}});
        effect.prepare(48000.0, 512);
        const Stereo out = rig::render(effect, in, 512);
        const int32_t stages = c.stages == 1.0f ? 8 : 4;
        for (int32_t ch = 0; ch < 2; ++ch) {
            const AllpassChain& chain = effect.chain(ch);
            EXPECT_EQ(chain.stageCount(), stages);
            for (int32_t k = 0; k < stages; ++k) EXPECT_EQ(chain.coefficient(k), -1.0f) << k;
            EXPECT_EQ(chain.gainProduct(), 1.0f);
        }
        // With an equal-power mix: mix 50, feedback 0 gives √0.5 + √0.5 ≈ 1.414; mix 100, feedback
        // 100 gives 1/1.99 ≈ 0.5025; mix 100, feedback -100 gives 1/(1 - 0.99) = 100.
        const double m = c.mix / 100.0;
        // Feedback is scaled to ±0.99 and rounded to float first, matching the effect's stored
        // value before the division.
        const double f = static_cast<float>(0.01 * (0.99 * c.feedback));  // as stored: a float
        const double gain = std::sqrt(1.0 - m) + std::sqrt(m) / (1.0 + f);
        for (size_t i = 0; i < in.size(); ++i) {
            // The tolerance is 1e-6 absolute plus 1e-6 relative to the expected magnitude, for
            // outputs as large as 100 times the input.
            ASSERT_NEAR(out.left[i], gain * in.left[i], 1e-6 * (1.0 + std::fabs(gain * in.left[i])))
                << i;
            ASSERT_NEAR(out.right[i], gain * in.right[i],
                        1e-6 * (1.0 + std::fabs(gain * in.right[i])))
                << i;
        }
    }
}

TEST(KelvoPhaserProcess, ManualThousandHertzAtFortyEightKilohertz) {
    KelvoPhaser effect;
    // Spread 0 gives every stage the same coefficient, and depth 0 holds it at Manual.
    configure(effect, {{kManual, 1000.0f}, {kSpread, 0.0f}, {kLfoDepth, 0.0f}, {kFeedback, 50.0f}});
    effect.prepare(48000.0, 64);
    Stereo in(1);
    Stereo out(1);
    // A single sample suffices: the first update falls before sample 0, so the coefficients are
    // computed by then.
    rig::processBlock(effect, in, out, 0, 1);
    // Every stage (no spread) turns the phase by -90 degrees at the corner
    // that 1000 Hz maps to, 2·atan(w/2) with w = 2π·1000/48000.
    const double corner = 2.0 * std::atan(kPi / 48);
    for (int32_t ch = 0; ch < 2; ++ch) {
        const AllpassChain& chain = effect.chain(ch);
        for (int32_t k = 0; k < 4; ++k) {
            EXPECT_NEAR(chain.coefficient(k), -0.877, 5e-4) << k;
            EXPECT_NEAR(std::arg(response::allpassStage(chain.coefficient(k), corner)), -kPi / 2,
                        1e-5)
                << k;
        }
        // 0.592 ≈ 0.877^4, the product of the four coefficients; 0.773 ≈ 1/(1 + 0.495·0.592); and
        // 0.495 = 0.01·0.99·50.
        EXPECT_NEAR(chain.gainProduct(), 0.592, 5e-4);
        EXPECT_NEAR(chain.feedbackScale(), 0.773, 5e-4);
        EXPECT_EQ(chain.feedbackAmount(), 0.495f);
    }
}

TEST(KelvoPhaserProcess, UpdateIntervalIsAboutOneMillisecondAndAtLeastOneSample) {
    // The interval is the rate divided by 1000, truncated, with 1 as the least: 44100 gives 44 and
    // 22050 gives 22, while 1999.9, 999 and even 0 give 1.
    const std::pair<double, int32_t> cases[] = {
        {44100.0, 44}, {48000.0, 48}, {96000.0, 96}, {192000.0, 192}, {22050.0, 22}, {2000.0, 2},
        {1999.9, 1},   {1000.0, 1},   {999.0, 1},    {100.0, 1},      {0.0, 1}};
    for (const auto& [rate, interval] : cases) {
        KelvoPhaser effect;
        effect.prepare(rate, 128);
        EXPECT_EQ(effect.updateIntervalSamples(), interval) << rate;
    }
    // Below 1000 Hz the block still advances, with an update before every sample.
    KelvoPhaser slow;
    // At 500 Hz the interval is 1, so an update comes before every sample and the counter ends the
    // block at 0.
    slow.prepare(500.0, 16);
    const Stereo in = rig::testSignal(64, 1);
    Stereo out(64);
    const float before = slow.oscillator().phase();
    rig::processBlock(slow, in, out, 0, 64);
    EXPECT_NE(slow.oscillator().phase(), before);
    EXPECT_EQ(slow.samplesToNextUpdate(), 0);
    for (size_t i = 0; i < 64; ++i)
        ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i]));
}

TEST(KelvoPhaserProcess, UpdatesFallOnAGridThatRunsOnAcrossBlocks) {
    const Stereo in = rig::testSignal(200, 2);

    // Sample by sample, an update shows as an LFO tick during that sample's call.
    KelvoPhaser single;
    single.prepare(48000.0, 1);
    Stereo singleOut(200);
    std::vector<size_t> updates;
    std::vector<float> phaseAfter(200);
    for (size_t i = 0; i < 200; ++i) {
        const float before = single.oscillator().phase();
        rig::processBlock(single, in, singleOut, i, 1);
        phaseAfter[i] = single.oscillator().phase();
        if (phaseAfter[i] != before) updates.push_back(i);
    }
    // At 48 kHz the updates fall at every multiple of 48 within the 200 samples.
    EXPECT_EQ(updates, (std::vector<size_t>{0, 48, 96, 144, 192}));

    // Blocks of 100: before samples 0, 48, 96 of the first, 44 and 92 of the second.
    KelvoPhaser blocks;
    blocks.prepare(48000.0, 100);
    Stereo blockOut(200);
    rig::processBlock(blocks, in, blockOut, 0, 100);
    EXPECT_EQ(blocks.oscillator().phase(), phaseAfter[99]);
    // After the first block, the next update is at 144, 44 samples on. After the second, the next
    // is at 240, 40 samples after sample 199.
    EXPECT_EQ(blocks.samplesToNextUpdate(), 44);
    rig::processBlock(blocks, in, blockOut, 100, 100);
    EXPECT_EQ(blocks.oscillator().phase(), phaseAfter[199]);
    EXPECT_EQ(blocks.samplesToNextUpdate(), 40);
    // The output must also match the sample-by-sample run bit for bit, not only the LFO phase.
    EXPECT_TRUE(rig::sameBits(blockOut.left, singleOut.left));
    EXPECT_TRUE(rig::sameBits(blockOut.right, singleOut.right));
}

TEST(KelvoPhaserProcess, OutputDoesNotDependOnTheBlockSizeOrOnProcessingInPlace) {
    const Stereo in = rig::testSignal(48000, 13);
    Stereo reference;
    // The first size becomes the reference; 1, 37 and 100 put block ends at many places relative
    // to the 48-sample grid.
    for (int32_t blockSize : {4096, 1, 37, 100, 512}) {
        SCOPED_TRACE(blockSize);
        KelvoPhaser effect;
        mpc::PluginAccess::setProgram(effect, 9);
        configure(effect, {{kLfoSpeed, 3.7f}});
        effect.prepare(48000.0, blockSize);
        const Stereo out = rig::render(effect, in, blockSize);
        // An empty reference marks the first pass, whose output becomes what the others must
        // match.
        if (reference.size() == 0) {
            reference = out;
            continue;
        }
        EXPECT_TRUE(rig::sameBits(out.left, reference.left));
        EXPECT_TRUE(rig::sameBits(out.right, reference.right));
    }
    KelvoPhaser inPlace;
    mpc::PluginAccess::setProgram(inPlace, 9);
    configure(inPlace, {{kLfoSpeed, 3.7f}});
    inPlace.prepare(48000.0, 100);
    // Input and output are the same buffers, so the effect has to read each input sample before
    // its output overwrites it.
    Stereo buffer = in;
    for (size_t start = 0; start < buffer.size(); start += 100)
        rig::processBlock(inPlace, buffer, buffer, start, 100);
    EXPECT_TRUE(rig::sameBits(buffer.left, reference.left));
    EXPECT_TRUE(rig::sameBits(buffer.right, reference.right));
}

TEST(KelvoPhaserProcess, StagesOutOfUseKeepTheirStatesUntilTheyReturn) {
    const Stereo in = rig::testSignal(4800, 17);
    KelvoPhaser effect;
    // With 8 stages, Manual at 3000 Hz and spread, the upper four stages carry signal and build up
    // state.
    configure(effect, {{kStages, 1.0f}, {kManual, 3000.0f}, {kSpread, 60.0f}});
    effect.prepare(48000.0, 480);
    rig::render(effect, in, 480);
    float kept[2][4];
    for (int32_t ch = 0; ch < 2; ++ch)
        for (int32_t k = 0; k < 4; ++k) {
            kept[ch][k] = effect.chain(ch).state(4 + k);
            // Nonzero states show that stages 4 to 7 actually ran.
            ASSERT_NE(kept[ch][k], 0.0f);
        }

    configure(effect, {{kStages, 0.0f}});
    rig::render(effect, in, 480);
    for (int32_t ch = 0; ch < 2; ++ch) {
        EXPECT_EQ(effect.chain(ch).stageCount(), 4);
        for (int32_t k = 0; k < 4; ++k)
            EXPECT_EQ(bitsOf(effect.chain(ch).state(4 + k)), bitsOf(kept[ch][k]));
    }

    configure(effect, {{kStages, 1.0f}});
    Stereo out(96);
    rig::processBlock(effect, in, out, 0, 96);
    for (int32_t ch = 0; ch < 2; ++ch) {
        EXPECT_EQ(effect.chain(ch).stageCount(), 8);
        // Back at 8 stages, the kept states change again within 96 samples, so the upper stages
        // are running once more.
        for (int32_t k = 0; k < 4; ++k) EXPECT_NE(effect.chain(ch).state(4 + k), kept[ch][k]);
    }
}

TEST(KelvoPhaserProcess, PrepareRestartsTheLfoOnlyForANewSampleRate) {
    const Stereo in = rig::testSignal(1000, 19);
    KelvoPhaser effect;
    effect.prepare(48000.0, 256);
    rig::render(effect, in, 256);
    const float running = effect.oscillator().phase();
    // -6.2831855 is -2π as a float, where a restart puts the phase.
    ASSERT_NE(running, -6.2831855f);

    // The same rate with a new block size keeps the phase but resets the update counter and clears
    // every filter state.
    effect.prepare(48000.0, 1024);
    EXPECT_EQ(effect.oscillator().phase(), running);
    EXPECT_EQ(effect.samplesToNextUpdate(), 0);
    for (int32_t ch = 0; ch < 2; ++ch)
        for (int32_t k = 0; k < kMaxStages; ++k) EXPECT_EQ(effect.chain(ch).state(k), 0.0f) << k;

    effect.prepare(44100.0, 256);
    // Only a changed sample rate restarts the LFO.
    EXPECT_EQ(effect.oscillator().phase(), -6.2831855f);
}

TEST(KelvoPhaserProcess, OneInputFeedsBothChainsAndOneOutputCarriesTheRightChain) {
    const Stereo in = rig::testSignal(2400, 23);
    Stereo monoIn = in;
    // The reference sees the left channel on both inputs, as a single input should be spread to
    // both chains.
    monoIn.right = monoIn.left;
    auto makeEffect = [] {
        auto e = std::make_unique<KelvoPhaser>();
        mpc::PluginAccess::setProgram(*e, 5);  // Stereo -100 %: the two chains differ
        e->prepare(48000.0, 2400);
        return e;
    };
    auto reference = makeEffect();
    const Stereo expected = rig::render(*reference, monoIn, 2400);
    // The chains must differ, or the routing checks below could not tell left from right.
    ASSERT_FALSE(rig::sameBits(expected.left, expected.right));

    auto oneInput = makeEffect();
    Stereo out(2400);
    // One input buffer: the effect has to feed it to both chains.
    float* inputs[1] = {const_cast<float*>(in.left.data())};
    float* outputs[2] = {out.left.data(), out.right.data()};
    mpc::ProcessContext context;
    context.inputs = inputs;
    context.numInputs = 1;
    context.outputs = outputs;
    context.numOutputs = 2;
    context.numSamples = 2400;
    oneInput->process(context);
    EXPECT_TRUE(rig::sameBits(out.left, expected.left));
    EXPECT_TRUE(rig::sameBits(out.right, expected.right));

    auto oneOutput = makeEffect();
    std::vector<float> single(2400, 0.0f);
    float* monoInputs[2] = {monoIn.left.data(), monoIn.right.data()};
    float* singleOutput[1] = {single.data()};
    // The context is reused; only the buffers and counts change.
    context.inputs = monoInputs;
    context.numInputs = 2;
    context.outputs = singleOutput;
    context.numOutputs = 1;
    oneOutput->process(context);
    // The single output must carry the right chain's result.
    EXPECT_TRUE(rig::sameBits(single, expected.right));
}

// Valid host time at 120 bpm, at the given quarter-note position.
mpc::HostTimeInfo playingAt(double ppq, bool playing) {
    mpc::HostTimeInfo info;
    info.valid = true;
    info.playing = playing;
    info.tempo = 120.0;
    info.ppqPosition = ppq;
    return info;
}

// Speed and Sync are handed to the oscillator on the audio thread. Switching
// sync off brings the free-running speed back at the next tick, also when the
// speed did not change while synchronised.
TEST(KelvoPhaserProcess, SyncOffBringsTheFreeRunningSpeedBack) {
    const Stereo in = rig::testSignal(64, 5);
    Stereo out(64);
    KelvoPhaser effect;
    effect.prepare(48000.0, 64);
    // Set after prepare, at 48000/48 = 1000 ticks a second, so 5 Hz gives a step of 2π·5/1000 ≈
    // 0.0314 per tick.
    configure(effect, {{kLfoSpeed, 5.0f}});  // after prepare: at 1000 ticks a second
    rig::processBlock(effect, in, out, 0, 64);
    const float free = effect.oscillator().phaseIncrement();
    EXPECT_EQ(free, static_cast<float>(2 * kPi * 5.0 / 1000));

    configure(effect, {{kLfoSync, 1.0f}});
    rig::processBlock(effect, in, out, 0, 64, playingAt(0.0, true));
    EXPECT_NE(effect.oscillator().phaseIncrement(), free);

    configure(effect, {{kLfoSync, 0.0f}});
    rig::processBlock(effect, in, out, 0, 64);
    // Speed was never sent again while synced, so the effect itself must restore the free-running
    // step once sync is off.
    EXPECT_EQ(effect.oscillator().phaseIncrement(), free);
}

TEST(KelvoPhaserProcess, SyncedLfoRestartsWhenTheTransportStarts) {
    const Stereo in = rig::testSignal(480, 29);
    Stereo out(480);
    KelvoPhaser effect;
    // Division 14 is "1/4": one beat, 2 cycles a second at 120 bpm, a step of 2π·2/1000 = 4π/1000.
    configure(effect, {{kLfoSync, 1.0f}, {kLfoDivision, 14.0f}});
    effect.prepare(48000.0, 480);
    // With the transport stopped, only the step follows the host; the phase runs freely.
    rig::processBlock(effect, in, out, 0, 480, playingAt(0.0, false));
    EXPECT_EQ(effect.oscillator().phaseIncrement(), static_cast<float>(4 * kPi / 1000));
    const float stopped = effect.oscillator().phase();
    ASSERT_NE(stopped, -6.2831855f);

    // A block of no samples still synchronises; the start restarts the phase.
    rig::processBlock(effect, in, out, 0, 0, playingAt(0.0, true));
    EXPECT_EQ(effect.oscillator().phase(), -6.2831855f);
    rig::processBlock(effect, in, out, 0, 480, playingAt(0.0, true));
    const float playing = effect.oscillator().phase();
    EXPECT_NE(playing, -6.2831855f);
    // Still playing, so there is no restart; alignment can only pull the phase forward, hence at
    // least the earlier value.
    rig::processBlock(effect, in, out, 0, 0, playingAt(0.04, true));  // still playing: no restart
    EXPECT_GE(effect.oscillator().phase(), playing);

    // Sync off: the transport is not looked at, and the last state seen stays
    // "playing", so switching sync back on during playback does not restart.
    configure(effect, {{kLfoSync, 0.0f}});
    rig::processBlock(effect, in, out, 0, 480, playingAt(1.0, false));
    rig::processBlock(effect, in, out, 0, 480, playingAt(2.0, true));
    const float free = effect.oscillator().phase();
    configure(effect, {{kLfoSync, 1.0f}});
    // The last transport state seen before sync went off was playing, so this playing block is not
    // treated as a start.
    rig::processBlock(effect, in, out, 0, 0, playingAt(3.0, true));
    EXPECT_GE(effect.oscillator().phase(), free);
    EXPECT_NE(effect.oscillator().phase(), -6.2831855f);
}

}  // namespace
