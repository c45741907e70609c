// One file through the plug-in, in the steps a host takes: open the input, the
// plug-in and the output; configure the instance; run the input; run the tail;
// finish the files; report what a person would otherwise check by ear.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/vst2_host.h"
#include "tools/vst2-render/audio_file.h"
#include "tools/vst2-render/latency.h"
#include "tools/vst2-render/midi_feed.h"
#include "tools/vst2-render/output_stage.h"
#include "tools/vst2-render/pending_file.h"
#include "tools/vst2-render/render.h"
#include "tools/vst2-render/session.h"
#include "tools/vst2-render/sink.h"

namespace vst2render {

// Hears of every block: the input frames it read (0 in the tail).
using BlockListener = std::function<void(sf_count_t frames)>;

struct FileJob {
    std::string input;   // "-" is standard input
    std::string output;  // "-" is standard output
};

class FileRender {
public:
    FileRender(const Session& session, FileJob job, Streams& streams, bool progressBar,
               BlockListener onBlock = {});
    ~FileRender();
    FileRender(const FileRender&) = delete;
    FileRender& operator=(const FileRender&) = delete;

    // [main-thread] The input (and side-chain), the plug-in instances, the
    // output's format and its pending file. Throws Failure before anything is
    // written when the pieces do not fit together.
    void open();
    // [main-thread] Sample rate, block size, switched on, then the settings.
    void configure();
    // [main-thread] The input, block by block, to the output.
    void runInput();
    // [main-thread] Silence after the input: the latency, then the tail.
    void runTail();
    // [main-thread] Switched off; the second pass, the state file, the output
    // put in place.
    void finish();
    // [main-thread] Warnings and the summary line.
    void report();

private:
    // One plug-in instance with its own buffers; a mono plug-in rendering a
    // stereo file has one per channel.
    struct Lane {
        vsthost::Effect effect;
        vsthost::Channels in;
        vsthost::Channels out;
        std::vector<float*> inPointers;
        std::vector<float*> outPointers;
        std::vector<double> automated;  // what each automation track last set
    };

    void openInput();
    void openSidechain();
    void openPlugin();
    // How many of each instance's outputs go to the file.
    int32_t writtenPerLane() const;
    void noteUnusedChannels(int32_t perLane);
    void allocateBuffers(int32_t perLane);
    void openOutput(int outChannels);
    void feedInputs(const float* file, const float* side, size_t frames);
    // Runs `frames` frames through every lane; returns the first output frame
    // that survives latency compensation, in `interleavedOut`.
    size_t process(size_t frames);
    void processLane(Lane& lane, size_t frames);
    void write(size_t first, size_t frames);
    std::string warningFor(const std::string& name) const;
    // "1.234 s (frame 59232, channel 2)"
    std::string placeOf(uint64_t frame, uint64_t channel) const;
    // A warning for NaN and infinity in the input or the side-chain.
    void reportNonFinite(const InputCheck& check, const char* what, const std::string& name,
                         size_t channels) const;

    const Session& session;
    const RenderOptions& options;
    FileJob job;
    Streams& streams;
    std::ostream& err;
    bool progressBar;
    BlockListener onBlock;
    std::chrono::steady_clock::time_point started;

    std::unique_ptr<InputStream> feed;
    std::unique_ptr<SoundReader> reader;
    std::unique_ptr<SoundReader> sidechain;
    std::unique_ptr<MidiFeed> midi;
    std::vector<Lane> lanes;
    std::unique_ptr<LatencyWatch> latencyWatch;
    std::string outputName;
    int rate = 0;
    size_t fileChannels = 0;
    size_t sideChannels = 0;
    bool split = false;
    size_t mainInputs = 2;  // each instance's inputs fed from the file; the rest are side-chains
    std::vector<const float*> written;  // the output channels, in file order

    std::unique_ptr<PendingFile> audioOut;  // absent when streaming to standard output
    std::unique_ptr<SoundWriter> writer;
    std::unique_ptr<Sink> sink;
    std::optional<PendingFile> stateOut;

    size_t block = 0;
    std::vector<float> interleavedIn;
    std::vector<float> interleavedSide;
    std::vector<float> interleavedOut;
    sf_count_t position = 0;    // frames processed, input and tail
    sf_count_t framesRead = 0;  // input frames
    int64_t dropped = 0;        // output frames dropped for the latency
    int64_t latency = 0;        // the latest the plug-in reported
    bool latencyShrank = false;
    InputCheck inputCheck;
    InputCheck sideCheck;
};

// [main-thread] All the steps, for one file.
void renderFile(const Session& session, const FileJob& job, Streams& streams, bool progressBar,
                BlockListener onBlock = {});

}  // namespace vst2render
