// Output files as checksum-based regression scripts and archives see them: the
// same render twice gives the same bytes in every container that can carry a
// time stamp or a random number (the PEAK chunk of float WAV and AIFF, Ogg's
// serial), and the input's broadcast chunk and text fields come along.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "render_fixture.h"

namespace {

TEST(OutputFiles, IdenticalRunsGiveIdenticalBytes) {
    rendertest::ScratchDir dir;
    const std::string in = dir.path("in.wav");
    ASSERT_TRUE(rendertest::writeSound(in, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000,
                                       rendertest::noise(2, 9000)));
    // Each extension is rendered twice to the same path and the bytes are compared. The file is
    // removed after it is read, so the second run creates it anew.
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
        // Compared with == so that a mismatch prints the note and not both files' bytes.
        EXPECT_TRUE(bytes[0] == bytes[1]) << "the two renders differ";
    }
}

// A WAV with a broadcast chunk (its time reference) and a title and artist.
void writeTagged(const std::string& path) {
    SF_INFO info{};
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    info.channels = 2;
    info.samplerate = 48000;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // ASSERT_* returns only from writeTagged, not from the test that calls it.
    ASSERT_NE(file, nullptr);
    SF_BROADCAST_INFO broadcast{};
    std::strcpy(broadcast.description, "take 3");
    // A high word of 1 puts the 64-bit time reference above 32 bits, so a copy that kept only the
    // low word would fail the check.
    broadcast.time_reference_low = 123456789;
    broadcast.time_reference_high = 1;
    ASSERT_EQ(sf_command(file, SFC_SET_BROADCAST_INFO, &broadcast, sizeof(broadcast)), SF_TRUE);
    ASSERT_EQ(sf_set_string(file, SF_STR_TITLE, "Night Take"), 0);
    ASSERT_EQ(sf_set_string(file, SF_STR_ARTIST, "Quartet"), 0);
    // The samples are interleaved stereo, so 2 × 4800 values make 4800 frames, 0.1 s at 48000.
    const std::vector<float> samples(2 * 4800, 0.25f);
    ASSERT_EQ(sf_writef_float(file, samples.data(), 4800), 4800);
    sf_close(file);
}

TEST(OutputFiles, BroadcastChunkAndTextFieldsAreKeptWhereTheFormatHoldsThem) {
    rendertest::ScratchDir dir;
    const std::string in = dir.path("tagged.wav");
    writeTagged(in);
    struct Case {
        const char* extension;
        bool keepsBroadcast;
        bool keepsText;
        std::string note;  // empty: no note
    };
    // WAV and RF64 keep both; FLAC keeps the text but not the bext chunk; AU keeps neither, and
    // its note lists every part lost.
    const Case cases[] = {
        {"wav", true, true, ""},
        {"rf64", true, true, ""},
        {"flac", false, true,
         "FLAC (Free Lossless Audio Codec) cannot keep the broadcast (bext) "
         "chunk of '" +
             in + "'"},
        {"au", false, false,
         "AU (Sun/NeXT) cannot keep the broadcast (bext) chunk, the title and "
         "the artist of '" +
             in + "'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extension);
        const std::string out = dir.path(std::string("out.") + c.extension);
        const auto result = rendertest::runRender({FIXTURE_PLUGIN, in, out, "--tail", "0"});
        ASSERT_EQ(result.status, 0) << result.err;
        // A cannot-keep note must appear exactly when the case expects one, so a format that keeps
        // everything stays silent.
        EXPECT_EQ(result.err.find("cannot keep") != std::string::npos, !c.note.empty())
            << result.err;
        if (!c.note.empty()) {
            EXPECT_NE(result.err.find(c.note), std::string::npos) << result.err;
        }
        SF_INFO info{};
        SNDFILE* file = sf_open(out.c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr);
        SF_BROADCAST_INFO broadcast{};
        // SFC_GET_BROADCAST_INFO gives SF_TRUE only when the file holds a broadcast chunk, which
        // answers whether it was kept.
        const bool hasBroadcast =
            sf_command(file, SFC_GET_BROADCAST_INFO, &broadcast, sizeof(broadcast)) == SF_TRUE;
        EXPECT_EQ(hasBroadcast, c.keepsBroadcast);
        if (hasBroadcast) {
            EXPECT_STREQ(broadcast.description, "take 3");
            EXPECT_EQ(broadcast.time_reference_low, 123456789u);
            EXPECT_EQ(broadcast.time_reference_high, 1u);
        }
        const char* title = sf_get_string(file, SF_STR_TITLE);
        const char* artist = sf_get_string(file, SF_STR_ARTIST);
        // sf_get_string returns null for a field the file lacks, so a null and a different text
        // both count as not kept.
        EXPECT_EQ(title != nullptr && std::string(title) == "Night Take", c.keepsText);
        EXPECT_EQ(artist != nullptr && std::string(artist) == "Quartet", c.keepsText);
        sf_close(file);
    }
}

}  // namespace
