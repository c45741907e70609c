/*
 * Takes rendered interleaved float frames to a SoundWriter through an OutputStage. Without
 * normalisation, the constructor builds the stage from gainDb and write hands each block straight
 * to emit. With normalizeDbfs, write records the largest finite magnitude and appends raw floats
 * to an unlinked scratch file. finish then builds the stage with the gain that brings that peak to
 * the target and replays the file in blocks of 512 frames. Until finish has run, a normalised Sink
 * has no stage, so output() must not be called earlier.
 */
#include "tools/vst2-render/sink.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "tools/vst2-render/failure.h"

namespace vst2render {

namespace {

constexpr size_t kSecondPassFrames = 512;

// An unnamed scratch file in the temporary folder: removed by the system when
// closed, whatever stops the run.
std::FILE* scratchFile() {
    std::string pattern = temporaryDirectory() + "/vst2-render-normalize-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
        throw Failure("cannot make a scratch file in '" + temporaryDirectory() +
                      "': " + std::strerror(errno));
    }
    // Once unlinked, the file is reachable only through its descriptor, so the system frees it
    // when the descriptor closes or the process ends.
    unlink(pattern.c_str());
    std::FILE* file = fdopen(fd, "w+b");
    if (file == nullptr) {
        close(fd);
        throw Failure(std::string("cannot make a scratch file: ") + std::strerror(errno));
    }
    return file;
}

}  // namespace

std::string temporaryDirectory() {
    std::error_code error;
    const std::filesystem::path found = std::filesystem::temp_directory_path(error);
    if (!error) return found.string();
    // A TMPDIR that is no folder is named by the write that fails there.
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

Sink::Sink(const RenderOptions& renderOptions, SoundWriter& fileWriter, int format,
           int frameChannels, std::string outputName)
    : options(renderOptions),
      writer(fileWriter),
      bits(integerBits(format)),
      channels(frameChannels),
      name(std::move(outputName)) {
    if (options.normalizeDbfs) {
        spill.reset(scratchFile());
    } else {
        // Turns decibels into a linear factor: -6 dB gives 10^(-0.3), about 0.501.
        stage = std::make_unique<OutputStage>(bits, std::pow(10.0, options.gainDb / 20.0),
                                              options.dither);
    }
}

void Sink::write(float* interleaved, size_t frames) {
    if (frames == 0) return;
    // Counted in both modes, so frames() gives the full length even before finish.
    written += static_cast<sf_count_t>(frames);
    const size_t count = frames * static_cast<size_t>(channels);
    if (spill) {
        for (size_t i = 0; i < count; ++i) {
            const double magnitude = std::abs(static_cast<double>(interleaved[i]));
            // NaN and infinite samples are left out of the peak but still stored, so the gain
            // stays finite.
            if (std::isfinite(magnitude)) rawPeak = std::max(rawPeak, magnitude);
        }
        if (std::fwrite(interleaved, sizeof(float), count, spill.get()) != count) {
            throw Failure("cannot write the scratch file in '" + temporaryDirectory() +
                          "': " + std::strerror(errno));
        }
        return;
    }
    emit(interleaved, frames);
}

void Sink::finish(std::ostream& err) {
    if (!spill) return;
    double gain = 1.0;
    if (rawPeak > 0.0) {
        // The gain brings the peak to the target. A -1 dBFS target is about 0.891, so a raw peak
        // of 2.0 gives a gain of about 0.446. Silent input keeps a gain of 1.
        gain = std::pow(10.0, *options.normalizeDbfs / 20.0) / rawPeak;
    } else {
        err << "vst2-render: note: " << name << ": nothing to normalise, the output is silent\n";
    }
    stage = std::make_unique<OutputStage>(bits, gain, options.dither);
    std::rewind(spill.get());
    // The buffer holds 512 whole frames, and write stores only whole frames, so each full read
    // stays frame-aligned.
    std::vector<float> buffer(kSecondPassFrames * static_cast<size_t>(channels));
    for (;;) {
        const size_t got = std::fread(buffer.data(), sizeof(float), buffer.size(), spill.get());
        if (got == 0) break;
        emit(buffer.data(), got / static_cast<size_t>(channels));
    }
    if (std::ferror(spill.get())) {
        throw Failure(std::string("cannot read the scratch file: ") + std::strerror(errno));
    }
}

void Sink::emit(float* interleaved, size_t frames) {
    // For integer formats, process leaves the converted samples in `integers`. Otherwise the
    // scaled floats are written back in place, which is why write may change the caller's buffer.
    stage->process(interleaved, frames * static_cast<size_t>(channels), integers);
    if (stage->isInteger()) {
        writer.write(integers.data(), frames);
    } else {
        writer.write(interleaved, frames);
    }
}

}  // namespace vst2render
