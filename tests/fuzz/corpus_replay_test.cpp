// Replays a fuzz target's corpus (seeds and kept crashing inputs) in the
// ordinary test builds, so that every input found once keeps being checked
// on each processor. FUZZ_SUITE and FUZZ_CORPUS_DIR come from the build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

TEST(FUZZ_SUITE, EveryCorpusInputPassesTheTargetsChecks) {
    std::vector<std::filesystem::path> inputs;
    for (const auto& entry : std::filesystem::directory_iterator(FUZZ_CORPUS_DIR))
        if (entry.is_regular_file()) inputs.push_back(entry.path());
    std::sort(inputs.begin(), inputs.end());
    ASSERT_FALSE(inputs.empty()) << FUZZ_CORPUS_DIR;

    for (const std::filesystem::path& path : inputs) {
        std::ifstream file(path, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                      std::istreambuf_iterator<char>());
        ASSERT_FALSE(file.bad()) << path;
        // An exact-size block, as libFuzzer gives, so overreads are caught.
        std::unique_ptr<uint8_t[]> data(new uint8_t[bytes.size()]);
        std::copy(bytes.begin(), bytes.end(), data.get());
        std::fprintf(stderr, "input %s\n", path.c_str());  // names the input if a check aborts
        EXPECT_EQ(LLVMFuzzerTestOneInput(data.get(), bytes.size()), 0) << path;
    }
}

}  // namespace
