// What the test renderers (lv2-render, vst3-render, clap-render) share: their
// command lines' numbers, the sound files they read and write, and the song
// position vst2-render reports, so the formats are driven the same way.
#pragma once

#include <sndfile.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace rendersupport {

// A renderer's name and synopsis ("usage: ...\n"), printed with the reason
// for a wrong command line before exiting with status 2.
struct Usage {
    const char* program;
    const char* synopsis;
    [[noreturn]] void operator()(const std::string& why) const;
};

// The options every renderer takes.
struct CommonOptions {
    std::optional<std::string> stateIn, stateOut;
    double tempo = 120.0;
    bool play = false;
    int32_t block = 512;
};

// A renderer's own option: false when it does not know `arg`; `value()`
// takes the argument after it.
using OwnOption =
    std::function<bool(const std::string& arg, const std::function<std::string()>& value)>;

// Reads the command line in order, the common options into `common`, the
// others through `own`; returns the positional arguments.
std::vector<std::string> parseCommandLine(const Usage& usage, int argc, char** argv,
                                          CommonOptions& common, const OwnOption& own);

// A finite number, or usage("bad WHAT: TEXT").
double number(const Usage& usage, const std::string& text, const char* what);
// --block's value: a whole number of frames from 1 to 65536.
int32_t blockLength(const Usage& usage, const std::string& text);

std::vector<uint8_t> readFile(const std::string& path);
void writeFile(const std::string& path, const void* data, size_t size);

// The input sound file, read a block at a time into separate channels.
class SoundIn {
public:
    explicit SoundIn(const std::string& path);
    ~SoundIn() { close(); }
    SoundIn(const SoundIn&) = delete;
    SoundIn& operator=(const SoundIn&) = delete;

    void requireMonoOrStereo() const;
    int channels() const { return info.channels; }
    int sampleRate() const { return info.samplerate; }
    // Up to `frames` frames; channel c of `count` takes the file's channel
    // c modulo its count, so a mono file feeds every channel. 0 at the end.
    size_t read(float* const* into, size_t count, size_t frames);
    void close();

private:
    std::string path;
    SF_INFO info{};
    SNDFILE* file = nullptr;
    std::vector<float> interleaved;
};

// 32-bit float WAV without a PEAK chunk: the file's bytes then depend on the
// samples only.
class WavOut {
public:
    WavOut(const std::string& path, int sampleRate, int channels);
    ~WavOut() { close(); }
    WavOut(const WavOut&) = delete;
    WavOut& operator=(const WavOut&) = delete;

    void write(const float* const* from, size_t frames);
    // False when the file could not be finished.
    bool close();

private:
    int channelCount;
    SNDFILE* file = nullptr;
    std::vector<float> interleaved;
};

// Where vst2-render's host is after `frames` at `tempo`: quarter notes from
// the sample position (so no drift builds up), bars of four of them.
inline double songBeats(double frames, double sampleRate, double tempo) {
    return frames / sampleRate * tempo / 60.0;
}
inline double barOf(double beats) { return std::floor(beats / 4.0); }

}  // namespace rendersupport
