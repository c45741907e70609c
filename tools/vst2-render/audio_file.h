// Sound files through libsndfile: reading any format it knows, choosing the
// output format from a file name, and writing into a PendingFile.
#pragma once

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tools/vst2-render/pending_file.h"

namespace vst2render {

struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndfileHandle = std::unique_ptr<SNDFILE, SndfileCloser>;

class SoundReader {
public:
    // Throws Failure naming `path` when it is missing or not a sound file.
    explicit SoundReader(const std::string& path);

    int channels() const { return info.channels; }
    int sampleRate() const { return info.samplerate; }
    sf_count_t frames() const { return info.frames; }
    int format() const { return info.format; }

    // Reads up to `frames` interleaved frames; returns how many, 0 at the end.
    size_t read(float* interleaved, size_t frames);

    // The frames a WAV file's header promises (its data chunk), which libsndfile
    // quietly cuts to what is there; -1 for other files.
    sf_count_t promisedFrames() const { return promised; }

private:
    std::string path;
    sf_count_t promised = -1;
    SF_INFO info{};
    SndfileHandle file;
};

struct OutputFormat {
    int format = 0;    // libsndfile major format | subtype
    std::string note;  // set when the input's sample format could not be kept
};

// The major format comes from `type` when given, else from the extension of
// `outPath`; the subtype is `sampleFormat` (pcm8, pcm16, pcm24, pcm32, float,
// double, vorbis, opus) when given, else the input's, else the nearest one the
// container holds. .opus means Opus in Ogg, .mp3 MPEG Layer III.
// Throws Failure for an unknown extension or a sample format the container refuses.
OutputFormat chooseOutputFormat(const std::string& outPath, const std::string& type,
                                int inputFormat, const std::string& sampleFormat, int channels,
                                int sampleRate);

// The extension of a path, lower case, without the dot; empty when there is none.
std::string extensionOf(const std::string& path);

// Human-readable name of a format's major part or subtype ("WAV (Microsoft)", "Signed 16 bit PCM").
std::string formatName(int format, bool subtype);

class SoundWriter {
public:
    // Writes through the PendingFile's descriptor.
    SoundWriter(PendingFile& file, int format, int channels, int sampleRate);
    void write(const float* interleaved, size_t frames);
    // Full-scale 32-bit integers, which libsndfile shifts to the file's width.
    void write(const int32_t* interleaved, size_t frames);
    // Finishes the file (headers, encoder flush); throws Failure on error.
    void finish();

private:
    std::string path;
    SndfileHandle file;
};

}  // namespace vst2render
