/*
 * Implements what the renderers share: command-line parsing, whole-file byte I/O, and libsndfile
 * reading and writing of audio. parseCommandLine walks argv once, offering each argument to the
 * renderer's own handler before the common options, and its value() callback moves the shared
 * index past the option's argument. SoundIn reads interleaved frames and spreads them into
 * separate channel buffers, and WavOut interleaves them back. Command-line errors end the process
 * through Usage with status 2, while file errors throw std::runtime_error.
 */
#include "tests/support/render_support.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>

namespace rendersupport {

// Prints the reason, then the whole synopsis, and exits with status 2, so callers need no value
// after a call.
void Usage::operator()(const std::string& why) const {
    std::cerr << program << ": " << why << "\n" << synopsis;
    std::exit(2);
}

double number(const Usage& usage, const std::string& text, const char* what) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // strtod stops at the first character it cannot use, so a non-null *end rejects trailing text
    // such as "12x". The empty check catches "", which strtod reads as 0 with end already at the
    // terminator. isfinite rejects "inf" and "nan", which strtod accepts.
    if (text.empty() || *end != '\0' || !std::isfinite(value))
        usage(std::string("bad ") + what + ": " + text);
    return value;
}

int32_t blockLength(const Usage& usage, const std::string& text) {
    const double block = number(usage, text, "--block");
    // For example, "64" passes, "64.5" fails the floor test, and "0" or "70000" fail the range, so
    // the cast below always fits an int32_t.
    if (block < 1 || block > 65536 || block != std::floor(block)) usage("--block takes 1 to 65536");
    return static_cast<int32_t>(block);
}

std::vector<std::string> parseCommandLine(const Usage& usage, int argc, char** argv,
                                          CommonOptions& common, const OwnOption& own) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // The lambda captures i by reference, so calling it consumes the option's argument and the
        // loop never sees it again as a positional. An option at the end of argv with no value
        // goes to usage.
        const std::function<std::string()> value = [&]() -> std::string {
            if (i + 1 >= argc) usage(arg + " needs a value");
            return argv[++i];
        };
        // The renderer's own options are tried first; its handler returns false to pass an
        // argument on to the common ones.
        if (own(arg, value)) continue;
        if (arg == "--tempo") {
            common.tempo = number(usage, value(), "--tempo");
        } else if (arg == "--play") {
            common.play = true;
        } else if (arg == "--block") {
            common.block = blockLength(usage, value());
        } else if (arg == "--state-in") {
            common.stateIn = value();
        } else if (arg == "--state-out") {
            common.stateOut = value();
        } else if (arg.rfind("--", 0) == 0) {
            usage("unknown option " + arg);
        } else {
            positional.push_back(arg);
        }
    }
    return positional;
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    // istreambuf_iterator skips no whitespace, so the bytes come back exactly as stored.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const void* data, size_t size) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Checked after the write, so a failed open and a failed write both throw.
    if (!file) throw std::runtime_error("cannot write " + path);
}

SoundIn::SoundIn(const std::string& filePath) : path(filePath) {
    file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        throw std::runtime_error("cannot read " + path + ": " + sf_strerror(nullptr));
}

void SoundIn::requireMonoOrStereo() const {
    if (info.channels < 1 || info.channels > 2)
        throw std::runtime_error(path + " is neither mono nor stereo");
}

size_t SoundIn::read(float* const* into, size_t count, size_t frames) {
    const auto fileChannels = static_cast<size_t>(info.channels);
    // The scratch buffer holds frames times the file's channel count, e.g. 512 stereo frames take
    // 1024 floats.
    interleaved.resize(frames * fileChannels);
    const sf_count_t got =
        sf_readf_float(file, interleaved.data(), static_cast<sf_count_t>(frames));
    // A negative count from libsndfile is taken as 0, so the caller's loop ends as it does at the
    // end of the file.
    const size_t n = got > 0 ? static_cast<size_t>(got) : 0;
    for (size_t c = 0; c < count; ++c)
        for (size_t i = 0; i < n; ++i)
            into[c][i] = interleaved[i * fileChannels + c % fileChannels];
    return n;
}

void SoundIn::close() {
    // file is cleared afterwards, so the destructor's second call does nothing.
    if (file != nullptr) sf_close(file);
    file = nullptr;
}

WavOut::WavOut(const std::string& path, int sampleRate, int channels) : channelCount(channels) {
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr)
        throw std::runtime_error("cannot write " + path + ": " + sf_strerror(nullptr));
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
}

void WavOut::write(const float* const* from, size_t frames) {
    const auto count = static_cast<size_t>(channelCount);
    interleaved.resize(frames * count);
    for (size_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < count; ++c) interleaved[i * count + c] = from[c][i];
    sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(frames));
}

bool WavOut::close() {
    if (file == nullptr) return true;
    // sf_close returns 0 on success. file is cleared either way, so the destructor's later call
    // returns true without closing again.
    const bool finished = sf_close(file) == 0;
    file = nullptr;
    return finished;
}

}  // namespace rendersupport
