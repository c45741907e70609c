// What survives a plug-in or a run that goes wrong: a side-chain that is not a
// second channel, a batch file whose render crashes, hangs or aborts, outputs
// that exist already and temporary files a killed run left.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "render_fixture.h"

namespace {

using rendertest::exists;
using rendertest::readSound;
using rendertest::runTool;

constexpr int kFloatWav = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
constexpr int kFrames = 3000;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::vector<std::string> hiddenIn(const std::string& folder) {
    std::vector<std::string> hidden;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name[0] == '.') hidden.push_back(name);
    }
    return hidden;
}

class Isolation : public ::testing::Test {
protected:
    std::string sound(const std::string& name, int channels, int rate = 48000, int seed = 0) {
        vsthost::Channels samples = rendertest::noise(channels + seed, kFrames);
        samples.erase(samples.begin(), samples.begin() + seed);
        EXPECT_TRUE(rendertest::writeSound(dir.path(name), kFloatWav, rate, samples));
        return dir.path(name);
    }

    rendertest::ScratchDir dir;
};

// Input 2 of a two-input, one-output plug-in is its side-chain: each channel of
// a stereo file runs through an instance of its own, with the side-chain
// silent or fed from --sidechain (a mono one to both, a stereo one per channel).
TEST_F(Isolation, ASideChainMonoPlugInRendersEveryChannel) {
    const std::string stereo = sound("stereo.wav", 2);
    const std::string mono = sound("mono.wav", 1, 48000, 2);
    const std::string keyPair = sound("keys.wav", 2, 48000, 3);
    const vsthost::Channels file = readSound(stereo).channels;
    const vsthost::Channels key = readSound(mono).channels;
    const vsthost::Channels keys = readSound(keyPair).channels;
    const auto plus = [](const std::vector<float>& a, const std::vector<float>& b) {
        std::vector<float> sum(a.size());
        for (size_t i = 0; i < a.size(); ++i) sum[i] = a[i] + b[i];
        return sum;
    };
    struct Case {
        const char* what;
        std::string input;
        std::vector<std::string> options;
        vsthost::Channels expected;
        const char* note;
    };
    const Case cases[] = {
        {"stereo, silent side-chain", stereo, {}, file, "input 2 (side-chain) gets silence"},
        {"stereo, mono side-chain",
         stereo,
         {"--sidechain", mono},
         {plus(file[0], key[0]), plus(file[1], key[0])},
         "is mono with a side-chain (input 2); each channel runs through an instance"},
        {"stereo, stereo side-chain",
         stereo,
         {"--sidechain", keyPair},
         {plus(file[0], keys[0]), plus(file[1], keys[1])},
         "each channel runs through an instance of its own"},
        {"mono, mono side-chain", mono, {"--sidechain", mono}, {plus(key[0], key[0])}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {
            "render", FIXTURE_SIDECHAIN_MONO_PLUGIN, c.input, dir.path("out.wav"), "--tail", "0"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto result = runTool(args);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(readSound(dir.path("out.wav")).channels, c.expected);
        EXPECT_TRUE(contains(result.err, c.note)) << result.err;
        EXPECT_FALSE(contains(result.err, "no side-chain inputs")) << result.err;
    }
    const auto refused = runTool(
        {"render", FIXTURE_SIDECHAIN_MONO_PLUGIN, stereo, dir.path("never.wav"), "--no-split"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(contains(refused.err, "is stereo but the plug-in is mono with a side-chain"))
        << refused.err;
}

// Each file of a batch renders in a process of its own: a crash, a hang or an
// abort in one file costs that file only, named with what happened to it, and
// leaves no temporary file; the others are rendered and the batch fails.
TEST_F(Isolation, ACrashHangOrAbortCostsOnlyItsFile) {
    struct Input {
        int rate;
        const char* what;  // in the file's message; empty when it renders
    };
    const Input inputs[] = {
        {44100, ""},
        {96000, "the render crashed (Segmentation fault, signal 11); it was skipped"},
        {88200, "the render made no progress for 1 s and was stopped (--timeout); it was skipped"},
        {192000, "the render crashed (Aborted, signal 6); it was skipped"},
        {48000, ""},
    };
    std::vector<std::string> args = {"render", FIXTURE_RATE_SHY_PLUGIN};
    for (const Input& input : inputs) {
        args.push_back(sound(std::to_string(input.rate) + ".wav", 2, input.rate));
    }
    args.insert(args.end(), {"-o", dir.path("out"), "-j", "2", "--timeout", "1"});
    const auto result = runTool(args);
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(contains(result.err, "vst2-render: 3 of 5 files failed")) << result.err;
    for (const Input& input : inputs) {
        const std::string name = std::to_string(input.rate) + ".wav";
        SCOPED_TRACE(name);
        const bool renders = *input.what == '\0';
        EXPECT_EQ(exists(dir.path("out/" + name)), renders);
        if (!renders) {
            EXPECT_TRUE(contains(result.err, "'" + dir.path(name) + "': " + input.what))
                << result.err;
        }
    }
    EXPECT_EQ(hiddenIn(dir.path("out")), std::vector<std::string>{});
}

// Outputs are files as cp treats them: an existing one is replaced, a
// read-only one only with --force (saying so, and keeping its mode), and
// --no-clobber keeps every existing one and skips its file.
TEST_F(Isolation, ExistingOutputsAreTreatedAsCpTreatsThem) {
    const std::string in = sound("in.wav", 2);
    const std::string out = dir.path("out.wav");
    rendertest::writeFile(out, "an older file");
    ASSERT_EQ(runTool({"render", FIXTURE_PLUGIN, in, out}).status, 0);
    EXPECT_EQ(readSound(out).info.channels, 2);

    rendertest::writeFile(out, "a read-only file");
    ASSERT_EQ(chmod(out.c_str(), 0444), 0);
    const auto refused = runTool({"render", FIXTURE_PLUGIN, in, out});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(contains(refused.err, "'" + out + "' exists and is read-only; --force replaces it"))
        << refused.err;
    EXPECT_EQ(rendertest::readFile(out), "a read-only file");
    const auto forced = runTool({"render", FIXTURE_PLUGIN, in, out, "-f"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_TRUE(contains(forced.err, "replacing the read-only '" + out + "' (--force)"))
        << forced.err;
    EXPECT_EQ(readSound(out).info.channels, 2);
    struct stat status {};
    ASSERT_EQ(stat(out.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0444u);

    ASSERT_EQ(mkdir(dir.path("batch").c_str(), 0755), 0);
    rendertest::writeFile(dir.path("batch/in.wav"), "rendered before");
    const std::string other = sound("other.wav", 1);
    const auto resumed =
        runTool({"render", FIXTURE_PLUGIN, in, other, "-o", dir.path("batch"), "--no-clobber"});
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_TRUE(
        contains(resumed.err, "'" + dir.path("batch/in.wav") + "' exists; skipped (--no-clobber)"))
        << resumed.err;
    EXPECT_EQ(rendertest::readFile(dir.path("batch/in.wav")), "rendered before");
    EXPECT_EQ(readSound(dir.path("batch/other.wav")).info.channels, 2);
}

// A process that has ended, for names of temporary files it might have left.
pid_t endedProcess() {
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

// A run killed with -9 leaves its hidden temporary file; the next run that
// writes the same output removes it, and nothing else: not one whose writer
// still runs or holds its lock, nor one of another output, nor a look-alike.
TEST_F(Isolation, TemporariesAKilledRunLeftAreRemoved) {
    const std::string dead = std::to_string(endedProcess());
    const std::string alive = std::to_string(getpid());
    struct Case {
        std::string name;
        bool locked;
        bool removed;
    };
    const Case cases[] = {
        {".out.wav.vst2-render." + dead + ".Ab3xYz", false, true},
        {".out.wav.vst2-render." + dead + ".Cd4wVu", true, false},
        {".out.wav.vst2-render." + alive + ".Ef5tSr", false, false},
        {".other.wav.vst2-render." + dead + ".Gh6qPo", false, false},
        {".out.wav.vst2-render.x" + dead + ".Ij7nMl", false, false},
        {".out.wav.Kl8kJi", false, false},
    };
    std::vector<int> locks;
    for (const Case& c : cases) {
        rendertest::writeFile(dir.path(c.name), "part of a render");
        if (!c.locked) continue;
        locks.push_back(open(dir.path(c.name).c_str(), O_RDONLY));
        ASSERT_EQ(flock(locks.back(), LOCK_EX), 0);
    }
    const auto result =
        runTool({"render", FIXTURE_PLUGIN, sound("in.wav", 2), dir.path("out.wav")});
    ASSERT_EQ(result.status, 0) << result.err;
    for (const Case& c : cases) {
        EXPECT_EQ(exists(dir.path(c.name)), !c.removed) << c.name;
        EXPECT_EQ(contains(result.err, "removed '" + dir.path(c.name) + "'"), c.removed)
            << result.err;
    }
    for (const int fd : locks) close(fd);
}

}  // namespace
