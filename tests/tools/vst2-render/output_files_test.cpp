// Output files as checksum-based regression scripts see them: the same render
// twice gives the same bytes in every container that can carry a time stamp
// or a random number (the PEAK chunk of float WAV and AIFF, Ogg's serial).
#include <gtest/gtest.h>

#include <string>

#include "render_fixture.h"

namespace {

TEST(OutputFiles, IdenticalRunsGiveIdenticalBytes) {
    rendertest::ScratchDir dir;
    const std::string in = dir.path("in.wav");
    ASSERT_TRUE(rendertest::writeSound(in, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000,
                                       rendertest::noise(2, 9000)));
    for (const char* extension : {"wav", "aiff", "caf", "w64", "rf64", "flac", "ogg", "opus"}) {
        SCOPED_TRACE(extension);
        std::string bytes[2];
        for (std::string& kept : bytes) {
            const std::string out = dir.path(std::string("out.") + extension);
            const auto result = rendertest::runRender({KELVOPHASER_PLUGIN, in, out, "-q"});
            ASSERT_EQ(result.status, 0) << result.err;
            kept = rendertest::readFile(out);
            std::remove(out.c_str());
        }
        EXPECT_FALSE(bytes[0].empty());
        EXPECT_TRUE(bytes[0] == bytes[1]) << "the two renders differ";
    }
}

}  // namespace
