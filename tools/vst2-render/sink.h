// The processed audio on its way to the file: through the output stage (gain,
// dither, rounding) straight away, or, for --normalize, kept in a scratch file
// in TMPDIR first and levelled in a second pass once the peak is known.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <vector>

#include <sndfile.h>

#include "tools/vst2-render/audio_file.h"
#include "tools/vst2-render/output_stage.h"
#include "tools/vst2-render/render.h"

namespace vst2render {

// The folder for temporary files: TMPDIR when set, else /tmp.
std::string temporaryDirectory();

class Sink {
public:
    // [main-thread] `format` is the output's libsndfile format, `channels` its
    // channels; `name` names the output in messages.
    Sink(const RenderOptions& options, SoundWriter& writer, int format, int channels,
         std::string name);

    // [main-thread] Takes `frames` interleaved frames; may scale them in place.
    void write(float* interleaved, size_t frames);
    // [main-thread] Second pass of a normalised render: the stored output at the
    // level asked for. Notes go to `err`.
    void finish(std::ostream& err);

    sf_count_t frames() const { return written; }
    const OutputStage& output() const { return *stage; }

private:
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    void emit(float* interleaved, size_t frames);

    const RenderOptions& options;
    SoundWriter& writer;
    int bits;
    int channels;
    std::string name;
    std::unique_ptr<std::FILE, FileCloser> spill;
    std::unique_ptr<OutputStage> stage;
    std::vector<int32_t> integers;
    double rawPeak = 0.0;  // of the finite samples
    sf_count_t written = 0;
};

}  // namespace vst2render
