// A batch on a terminal shows one line for the whole batch: files done, the
// share of all input frames read, and the time left; messages of finished
// files appear above it.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "render_fixture.h"
#include "tools/vst2-render/progress.h"

namespace {

TEST(BatchProgress, OneLineForTheBatchWithTheTimeLeft) {
    std::ostringstream err;
    vst2render::BatchProgress progress(err, true, 2, 1000);
    progress.advance(100);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    progress.advance(150);
    const std::string quarter = err.str();
    EXPECT_NE(quarter.find("\r\033[Krendering 0 of 2 files done, 25%, about "), std::string::npos)
        << quarter;
    EXPECT_NE(quarter.rfind(" s left"), std::string::npos) << quarter;
    progress.advance(250);
    progress.fileDone("vst2-render: a.wav: done\n");
    const std::string half = err.str().substr(quarter.size());
    // The message replaces the line, then the line is drawn again below it.
    EXPECT_EQ(half.find("\r\033[K"), 0u) << half;
    EXPECT_NE(
        half.find("\r\033[Kvst2-render: a.wav: done\n\r\033[Krendering 1 of 2 files done, 50%"),
        std::string::npos)
        << half;
    progress.finish();
    EXPECT_EQ(err.str().back(), '\n');
}

TEST(BatchProgress, NothingIsDrawnOffATerminal) {
    std::ostringstream err;
    vst2render::BatchProgress progress(err, false, 2, 1000);
    progress.advance(500);
    progress.fileDone("vst2-render: a.wav: done\n");
    progress.finish();
    EXPECT_EQ(err.str(), "vst2-render: a.wav: done\n");
}

TEST(BatchProgress, ABatchOnATerminalEndsAtAllFilesDone) {
    rendertest::ScratchDir dir;
    std::vector<std::string> args = {"render", KELVOPHASER_PLUGIN};
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
        ASSERT_TRUE(rendertest::writeSound(dir.path(name), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000,
                                           rendertest::noise(2, 24000)));
        args.push_back(dir.path(name));
    }
    args.insert(args.end(), {"-o", dir.path("out"), "-j", "2", "--tail", "0"});
    const auto result = rendertest::runTool(args, true);
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string last = "rendering 3 of 3 files done, 100%";
    EXPECT_NE(result.err.find(last), std::string::npos) << result.err;
    EXPECT_EQ(result.err.substr(result.err.size() - 1), "\n");
}

}  // namespace

namespace {

// A long file that started last would run on alone at the end of a batch, so
// the longest start first; each file's summary line is printed when it ends.
TEST(BatchProgress, TheLongestFilesStartFirst) {
    rendertest::ScratchDir dir;
    std::vector<std::string> args = {"render", KELVOPHASER_PLUGIN};
    const std::pair<const char*, int> files[] = {
        {"a-short.wav", 2400}, {"b-long.wav", 9600}, {"c-middle.wav", 4800}};
    for (const auto& [name, frames] : files) {
        ASSERT_TRUE(rendertest::writeSound(dir.path(name), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000,
                                           rendertest::noise(2, frames)));
        args.push_back(dir.path(name));
    }
    args.insert(args.end(), {"-o", dir.path("out"), "-j", "1", "--tail", "0"});
    const auto result = rendertest::runTool(args);
    ASSERT_EQ(result.status, 0) << result.err;
    const size_t longest = result.err.find("b-long.wav: ");
    const size_t middle = result.err.find("c-middle.wav: ");
    const size_t shortest = result.err.find("a-short.wav: ");
    ASSERT_NE(shortest, std::string::npos) << result.err;
    EXPECT_LT(longest, middle) << result.err;
    EXPECT_LT(middle, shortest) << result.err;
}

}  // namespace
