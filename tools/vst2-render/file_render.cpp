/*
 * Renders one job through a VST2 effect and writes the result as audio. open() reads the input (a
 * sound file, standard input, or a MIDI file alone), the optional side-chain and one or two
 * plug-in instances called lanes, then picks the output format and sizes the buffers. configure()
 * sets up each lane, runInput() pushes the input through block by block, runTail() keeps
 * processing on silence for the latency and the tail, finish() saves state and commits the files,
 * and report() prints warnings and a summary. renderFile() shows the order these calls need;
 * position, latency, dropped and framesRead carry state from one block to the next.
 */
#include "tools/vst2-render/file_render.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <utility>

#include "tools/vst2-render/failure.h"
#include "tools/vst2-render/plugin_file.h"
#include "tools/vst2-render/preset_file.h"
#include "tools/vst2-render/progress.h"

namespace vst2render {

namespace {

// The limit for both the main input (openInput) and the side-chain (openSidechain).
constexpr int kMaxFileChannels = 2;
constexpr double kSilenceLevel = 1e-5;   // -100 dBFS: below it a tail has ended...
constexpr double kSilenceSeconds = 0.5;  // ...once it has stayed there this long
constexpr double kLongestTailSeconds = 30.0;
constexpr double kLongestLatencySeconds = 10.0;  // more is a plug-in's mistake, not a delay
// planTail reads exactly 1 as no tail, anything above 1 as a length in frames, and 0 or less as
// unknown, which means rendering until the output goes quiet.
constexpr intptr_t kNoTail = 1;                  // effGetTailSize: 1 none, 0 (or less) don't know
constexpr intptr_t kToolVersion = 2002;
// openOutput trusts reader->frames() as a real length only below this bound.
constexpr sf_count_t kLongestKnown = sf_count_t{1} << 48;  // frames; beyond, a length is unknown

// 20·log10 of a linear level with a forced sign: 1.0 gives "+0.0", 0.5 gives "-6.0"; zero or a
// negative level gives "-inf".
std::string decibels(double level) {
    if (level <= 0.0) return "-inf";
    char text[32];
    std::snprintf(text, sizeof(text), "%+.1f", 20.0 * std::log10(level));
    return text;
}

// How long to go on after the input: a fixed number of frames, or until quiet.
struct TailPlan {
    bool untilSilent = false;
    sf_count_t frames = 0;  // fixed length, or the longest one when untilSilent
};

// An explicit --tail always wins and the plug-in is not asked; 2.5 s at 48000 Hz gives 120000
// frames. An unknown tail runs until silent, capped at 30 s, which is 1440000 frames at 48000 Hz.
TailPlan planTail(const RenderOptions& options, vsthost::Effect& effect, int rate) {
    TailPlan plan;
    if (options.tailSeconds) {
        plan.frames = static_cast<sf_count_t>(std::llround(*options.tailSeconds * rate));
        return plan;
    }
    const intptr_t reported = effect.tailSize();
    if (reported == kNoTail) return plan;
    if (reported > kNoTail) {
        plan.frames = static_cast<sf_count_t>(reported);
        return plan;
    }
    plan.untilSilent = true;
    plan.frames = static_cast<sf_count_t>(std::llround(kLongestTailSeconds * rate));
    return plan;
}

// One channel of `frames` interleaved frames of `stride` channels. Mono and
// stereo have loops of their own: with interleave() this is most of the
// tool's own work per sample.
void copyChannel(const float* file, size_t stride, size_t channel, size_t frames, float* out) {
    // Channel c of frame i sits at file[i * stride + c].
    const float* source = file + channel;
    if (stride == 1) {
        std::copy(source, source + frames, out);
    } else if (stride == 2) {
        for (size_t i = 0; i < frames; ++i) out[i] = source[i * 2];
    } else {
        for (size_t i = 0; i < frames; ++i) out[i] = source[i * stride];
    }
}

// Copies `frames` frames starting at frame `first` of each channel into `file` with one slot per
// channel; `file` must hold frames × channels.size() floats.
void interleave(const std::vector<const float*>& channels, size_t first, size_t frames,
                float* file) {
    const size_t stride = channels.size();
    if (stride == 1) {
        std::copy(channels[0] + first, channels[0] + first + frames, file);
        return;
    }
    if (stride == 2) {
        const float* left = channels[0] + first;
        const float* right = channels[1] + first;
        for (size_t i = 0; i < frames; ++i) {
            file[2 * i] = left[i];
            file[2 * i + 1] = right[i];
        }
        return;
    }
    for (size_t c = 0; c < stride; ++c) {
        const float* source = channels[c] + first;
        for (size_t i = 0; i < frames; ++i) file[i * stride + c] = source[i];
    }
}

// For example (3, 3) gives "output 3" and (3, 6) gives "outputs 3 to 6".
std::string outputList(int32_t first, int32_t last) {
    return first == last ? "output " + std::to_string(first)
                         : "outputs " + std::to_string(first) + " to " + std::to_string(last);
}

// A failed fstat counts as not regular, so such a descriptor is treated as a pipe.
bool isRegularFile(int fd) {
    struct stat status {};
    return fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

// `started` is the reference point for the real-time ratio that report() prints.
FileRender::FileRender(const Session& renderSession, FileJob fileJob, Streams& renderStreams,
                       bool drawProgress, BlockListener blockListener)
    : session(renderSession),
      options(renderSession.options),
      job(std::move(fileJob)),
      streams(renderStreams),
      err(renderStreams.err),
      progressBar(drawProgress),
      onBlock(std::move(blockListener)),
      started(std::chrono::steady_clock::now()) {}

FileRender::~FileRender() = default;

// ---------------------------------------------------------------- open

void FileRender::open() {
    // The order matters: openInput sets rate, fileChannels and midi, which the later steps read;
    // the output's channel count depends on the plug-in; and outputName is set in openOutput
    // before noteUnusedChannels prints it.
    openInput();
    openSidechain();
    openPlugin();
    // Split stereo gives 1 channel per lane × 2 lanes = 2 output channels.
    const int32_t perLane = writtenPerLane();
    openOutput(perLane * static_cast<int32_t>(lanes.size()));
    noteUnusedChannels(perLane);
    allocateBuffers(perLane);
}

void FileRender::openInput() {
    std::optional<SF_INFO> raw;
    if (!options.rawInput.empty()) raw = rawLayout(options.rawInput);
    // This branch dereferences options.midi and options.sampleRate, so both must be set; the
    // reader takes its length from the MIDI feed.
    if (job.input.empty()) {  // MIDI alone
        midi = std::make_unique<MidiFeed>(*options.midi, *options.sampleRate);
        reader = std::make_unique<SoundReader>(*options.sampleRate, midi->frames(), midi->name());
    } else if (job.input == "-") {
        // For the real std::cin the feed reads file descriptor 0 directly; for any other istream
        // it reads that stream and gets -1 as its descriptor.
        const bool fromStdin = &streams.in == &std::cin;
        feed = std::make_unique<InputStream>(fromStdin ? nullptr : &streams.in,
                                             fromStdin ? STDIN_FILENO : -1, raw);
        reader = std::make_unique<SoundReader>(*feed, "standard input");
    } else {
        reader = std::make_unique<SoundReader>(job.input, raw);
    }
    fileChannels = static_cast<size_t>(reader->channels());
    rate = reader->sampleRate();
    // With an audio input the MIDI feed is built only here, once the file's rate is known, so its
    // events line up with the file's frames.
    if (options.midi && !midi) midi = std::make_unique<MidiFeed>(*options.midi, rate);
    if (fileChannels > kMaxFileChannels) {
        throw Failure(reader->name() + " has " + std::to_string(fileChannels) +
                      " channels; only mono and stereo files can be rendered");
    }
    // Standard input is exempt because its length may be unknown in advance; runInput throws
    // instead if no frame arrives.
    if (job.input != "-" && reader->frames() <= 0) {
        throw Failure(reader->name() + " holds no audio frames; there is nothing to render");
    }
}

void FileRender::openSidechain() {
    if (!options.sidechain) return;
    sidechain = std::make_unique<SoundReader>(*options.sidechain);
    sideChannels = static_cast<size_t>(sidechain->channels());
    // Only the rate and the channel count are checked; a side-chain shorter than the input is
    // padded with silence in runInput.
    if (sidechain->sampleRate() != rate) {
        throw Failure("the side-chain " + sidechain->name() + " runs at " +
                      std::to_string(sidechain->sampleRate()) + " Hz, " + reader->name() + " at " +
                      std::to_string(rate) + " Hz; give both at the same rate");
    }
    if (sideChannels > kMaxFileChannels) {
        throw Failure("the side-chain " + sidechain->name() + " has " +
                      std::to_string(sideChannels) + " channels; it may have one or two");
    }
}

// A plug-in with one input, or two inputs and one output (ZamComp, LSP's
// side-chain mono family: input 2 is the side-chain), is a mono effect: a
// stereo file runs through one instance per channel.
void FileRender::openPlugin() {
    // Only the first lane is queried for channel counts, tail and latency; the second lane is
    // loaded from the same plug-in path.
    lanes.push_back(Lane{loadPlugin(options.plugin), {}, {}, {}, {}, {}});
    vsthost::Effect& first = lanes.front().effect;
    if (!first.canProcess()) throw Failure("the plug-in offers no processing call");
    // Negative counts from the plug-in are treated as 0.
    const int32_t inputs = std::max(first.numInputs(), 0);
    const int32_t outputs = std::max(first.numOutputs(), 0);
    if (outputs < 1) throw Failure("the plug-in has no audio outputs");
    if (inputs == 0 && !midi) {
        throw Failure(
            "the plug-in has no audio inputs: it is an instrument; play it a MIDI "
            "file with 'render PLUGIN OUT --midi FILE'");
    }
    // An instrument with an input file still gets the file's rate and length, but none of its
    // samples.
    if (inputs == 0 && !job.input.empty()) {
        err << "vst2-render: note: " << reader->name() << ": the plug-in has no audio inputs; "
            << "only the file's length and rate are used\n";
    }
    const bool monoWithSidechain = inputs == 2 && outputs == 1;
    // For any other layout mainInputs keeps its initial value.
    if (inputs == 1 || monoWithSidechain) mainInputs = 1;
    const std::string kind = monoWithSidechain ? "is mono with a side-chain (input 2)" : "is mono";
    // A mono file never splits; a stereo file into a one-input plug-in either fails or, with
    // splitChannels, gets a second lane with one file channel per lane.
    if (fileChannels == 2 && mainInputs == 1) {
        if (!options.splitChannels) {
            throw Failure(reader->name() + " is stereo but the plug-in " +
                          (monoWithSidechain ? kind : "has 1 input") +
                          "; without --no-split each channel runs through an instance of its own");
        }
        split = true;
        lanes.push_back(Lane{loadPlugin(options.plugin), {}, {}, {}, {}, {}});
        err << "vst2-render: note: " << reader->name() << ": the plug-in " << kind
            << "; each channel runs through an instance of its own, with the same settings\n";
    }
    for (Lane& lane : lanes) {
        lane.effect.host().setIdentity("Tandrel", "vst2-render", kToolVersion);
    }
}

// The first two outputs (one per instance when split), or all of them.
int32_t FileRender::writtenPerLane() const {
    const int32_t outputs = std::max(lanes.front().effect.numOutputs(), 0);
    // With 6 outputs: --all-outputs writes 6, a split writes 1 per lane, otherwise 2; a single
    // output gives 1.
    return options.allOutputs ? outputs : split ? 1 : std::min(outputs, 2);
}

void FileRender::noteUnusedChannels(int32_t perLane) {
    const auto inputs = static_cast<size_t>(std::max(lanes.front().effect.numInputs(), 0));
    const int32_t outputs = lanes.front().effect.numOutputs();
    // Names the outputs that are dropped, e.g. perLane 2 of 6 outputs gives "outputs 3 to 6 ...
    // are not written".
    if (perLane < outputs) {
        err << "vst2-render: note: " << outputName << ": the plug-in's "
            << outputList(perLane + 1, outputs) << (split ? " of each instance" : "")
            << (perLane + 1 == outputs ? " is" : " are") << " not written; --all-outputs writes "
            << (perLane + 1 == outputs ? "it" : "them") << '\n';
    }
    // Inputs past mainInputs are side-chain inputs; with mainInputs 1 and 4 inputs the note reads
    // "inputs 2 to 4 (side-chain) get silence".
    if (inputs > mainInputs && !sidechain) {
        err << "vst2-render: note: " << outputName << ": the plug-in's "
            << (inputs == mainInputs + 1
                    ? "input " + std::to_string(inputs)
                    : "inputs " + std::to_string(mainInputs + 1) + " to " + std::to_string(inputs))
            << " (side-chain) " << (inputs == mainInputs + 1 ? "gets" : "get")
            << " silence; --sidechain FILE feeds " << (inputs == mainInputs + 1 ? "it" : "them")
            << '\n';
    } else if (sidechain && inputs <= mainInputs) {
        err << "vst2-render: warning: " << sidechain->name()
            << ": the plug-in has no side-chain inputs; the file is not used\n";
    }
}

// `written` holds lane 0's first perLane output buffers and then lane 1's, so a split render
// interleaves lane 0 as left and lane 1 as right. These are raw pointers into lane.out, so
// lane.out must not be reassigned or resized after this.
void FileRender::allocateBuffers(int32_t perLane) {
    const auto inputs = static_cast<size_t>(std::max(lanes.front().effect.numInputs(), 0));
    const auto outputs = static_cast<size_t>(lanes.front().effect.numOutputs());
    block = static_cast<size_t>(options.blockSize);
    for (Lane& lane : lanes) {
        lane.in.assign(inputs, std::vector<float>(block));
        lane.out.assign(outputs, std::vector<float>(block));
        lane.inPointers.resize(lane.in.size());
        lane.outPointers.resize(lane.out.size());
        for (int32_t k = 0; k < perLane; ++k)
            written.push_back(lane.out[static_cast<size_t>(k)].data());
    }
    interleavedIn.resize(block * fileChannels);
    // At least one channel wide even without a side-chain, because runInput zero-fills this buffer
    // on every block.
    interleavedSide.resize(block * std::max<size_t>(sideChannels, 1));
    interleavedOut.resize(block * written.size());
}

void FileRender::openOutput(int outChannels) {
    const bool toStream = job.output == "-";
    // An explicit --type wins; standard output defaults to WAV; otherwise the type is left empty.
    const std::string type = !options.type.empty() ? options.type : toStream ? "wav" : "";
    const OutputFormat format = chooseOutputFormat(job.output, type, reader->format(),
                                                   options.sampleFormat, outChannels, rate);
    outputName = toStream ? "standard output" : quoted(job.output);
    if (!format.note.empty())
        err << "vst2-render: note: " << outputName << ": " << format.note << '\n';
    // A pipe gets the samples as they are made; a file standing in for standard
    // output gets the same bytes a named file would.
    if (toStream && &streams.out == &std::cout && !isRegularFile(STDOUT_FILENO)) {
        std::cout.flush();
        writer = std::make_unique<SoundWriter>(STDOUT_FILENO, format.format, outChannels, rate,
                                               outputName);
    } else {
        // Everything else goes through a PendingFile: a temporary path that finish() sends to the
        // output stream, or the resolved output path that finish() commits.
        audioOut = std::make_unique<PendingFile>(
            toStream ? temporaryDirectory() + "/vst2-render-output" : throughLinks(job.output));
        // The longest the output can be, for WAV to know whether it may pass 4 GiB.
        const double after =
            options.tailSeconds.value_or(kLongestTailSeconds) + kLongestLatencySeconds;
        // Streams may give any length up to SF_COUNT_MAX: unknown, and left to
        // the writer's own check.
        const sf_count_t given = reader->frames();
        const sf_count_t most =
            given > 0 && given < kLongestKnown ? given + std::llround(after * rate) : 0;
        writer = std::make_unique<SoundWriter>(*audioOut, format.format, outChannels, rate, most);
    }
    // carry() returns a description of the input metadata the output format cannot hold; an empty
    // string means nothing was lost.
    const std::string lost = writer->carry(reader->metadata());
    if (!lost.empty()) {
        err << "vst2-render: note: " << outputName << ": "
            << (audioOut ? formatName(format.format, false) : "this stream") << " cannot keep "
            << lost << " of " << reader->name() << '\n';
    }
    // The state file is opened here but written and committed only in finish().
    if (options.stateOut) stateOut.emplace(throughLinks(*options.stateOut));
    sink = std::make_unique<Sink>(options, *writer, format.format, outChannels, outputName);
}

// ---------------------------------------------------------------- configure

void FileRender::configure() {
    // process() reads the latency from this watch, which follows the first lane only.
    latencyWatch = std::make_unique<LatencyWatch>(lanes.front().effect);
    for (Lane& lane : lanes) {
        vsthost::Effect& effect = lane.effect;
        // Rate and block size are set before resume(); settings and automation are applied after
        // it.
        effect.setSampleRate(static_cast<float>(rate));
        effect.setBlockSize(options.blockSize);
        effect.resume();
        applySettings(session, effect);
        effect.host().setTransport(options.tempo, options.playing);
        // Automation at time 0 is applied here because processLane skips frame 0.
        if (!session.tracks.empty()) applyAutomation(session, effect, 0.0, lane.automated);
    }
    if (options.verbose) printParameters(lanes.front().effect, err);
}

// ---------------------------------------------------------------- processing

void FileRender::feedInputs(const float* file, const float* side, size_t frames) {
    // Split: lane l gets file channel l and side-chain channel l. Not split: a mono file feeds
    // every main input, a stereo file feeds input k from channel k, and side input k takes side
    // channel k - mainInputs, with a mono side-chain copied to all of them. Inputs with no source,
    // and every input when `file` is null, get zeros.
    for (size_t l = 0; l < lanes.size(); ++l) {
        Lane& lane = lanes[l];
        for (size_t k = 0; k < lane.in.size(); ++k) {
            float* channel = lane.in[k].data();
            // Which channel of the file, or of the side-chain, feeds input k.
            const size_t fromFile = split ? l : fileChannels == 1 ? 0 : k;
            const size_t fromSide = split ? l : k - mainInputs;
            if (file != nullptr && k < mainInputs) {
                copyChannel(file, fileChannels, fromFile, frames, channel);
            } else if (file != nullptr && side != nullptr &&
                       (sideChannels == 1 || fromSide < sideChannels)) {
                copyChannel(side, sideChannels, sideChannels == 1 ? 0 : fromSide, frames, channel);
            } else {
                std::fill(channel, channel + frames, 0.0f);
            }
        }
    }
}

// Cut at the automation grid, so that the values change at the same frames
// whatever the block size.
void FileRender::processLane(Lane& lane, size_t frames) {
    // Sub-blocks end at multiples of kAutomationStep. For a step of 256 and a 512-frame block
    // starting at frame 1000, the pieces are 24, 256 (automation applied at 1024) and 232 (applied
    // at 1280).
    size_t done = 0;
    while (done < frames) {
        size_t count = frames - done;
        if (!session.tracks.empty()) {
            const sf_count_t at = position + static_cast<sf_count_t>(done);
            const auto intoStep = static_cast<size_t>(at % kAutomationStep);
            if (intoStep == 0 && at > 0) {
                applyAutomation(session, lane.effect, static_cast<double>(at) / rate,
                                lane.automated);
            }
            count = std::min(count, static_cast<size_t>(kAutomationStep) - intoStep);
        }
        // The pointers move forward by `done`, so each sub-block reads and writes its own part of
        // the lane buffers.
        for (size_t c = 0; c < lane.in.size(); ++c) lane.inPointers[c] = lane.in[c].data() + done;
        for (size_t c = 0; c < lane.out.size(); ++c)
            lane.outPointers[c] = lane.out[c].data() + done;
        // Events for the frames [position + done, +count) go in before the process call that plays
        // them.
        if (midi) midi->deliver(lane.effect, position + static_cast<sf_count_t>(done), count);
        lane.effect.process(lane.inPointers, lane.outPointers, static_cast<int32_t>(count));
        // The transport advances by each sub-block, so the host's song position follows the frames
        // processed.
        lane.effect.host().advanceTransport(static_cast<int32_t>(count));
        done += count;
    }
}

// Returns how many of the frames are kept once latency is removed. With a latency of 100 and
// 64-frame blocks, the first block keeps 0, the second drops 36 and keeps 28, and later blocks
// keep all 64. The kept frames are left interleaved at the start of interleavedOut.
size_t FileRender::process(size_t frames) {
    for (Lane& lane : lanes) processLane(lane, frames);
    position += static_cast<sf_count_t>(frames);
    size_t first = 0;
    if (options.latencyCompensation) {
        // Read after the block: LSP plug-ins say so during their first one.
        const int64_t longest = static_cast<int64_t>(kLongestLatencySeconds * rate);
        // Latency is capped at 10 s of frames. If it drops after more frames than the new value
        // have already been dropped, those frames are lost; report() warns about this.
        const int64_t reported = std::min(latencyWatch->current(), longest);
        if (reported < latency && dropped > reported) latencyShrank = true;
        latency = reported;
        const int64_t toDrop = std::max<int64_t>(latency - dropped, 0);
        first = static_cast<size_t>(std::min<int64_t>(toDrop, static_cast<int64_t>(frames)));
        dropped += static_cast<int64_t>(first);
    }
    interleave(written, first, frames - first, interleavedOut.data());
    return frames - first;
}

// `first` is counted in frames, so the offset is first × output channels.
void FileRender::write(size_t first, size_t frames) {
    sink->write(interleavedOut.data() + first * written.size(), frames);
}

// ---------------------------------------------------------------- input and tail

void FileRender::runInput() {
    // The progress total for standard input is whatever its header promises, or 0 when it promises
    // nothing.
    const sf_count_t expected =
        job.input == "-" ? std::max<sf_count_t>(reader->promisedFrames(), 0) : reader->frames();
    Progress progress(err, progressBar, expected, rate);
    const size_t sideStride = std::max<size_t>(sideChannels, 1);
    // After one short read the side-chain is not read again, and the rest of the render gets
    // silence on it.
    bool sideLeft = sidechain != nullptr;
    while (const size_t frames = reader->read(interleavedIn.data(), block)) {
        // Non-finite samples are counted here and replaced with 0; reportNonFinite names the first
        // one.
        inputCheck.clean(interleavedIn.data(), frames * fileChannels);
        size_t sideFrames = 0;
        if (sideLeft) {
            sideFrames = sidechain->read(interleavedSide.data(), frames);
            sideCheck.clean(interleavedSide.data(), sideFrames * sideStride);
            sideLeft = sideFrames == frames;
        }
        // Zeroes everything past what the side-chain delivered, so stale samples from an earlier
        // block never reach the plug-in.
        std::fill(interleavedSide.begin() + static_cast<std::ptrdiff_t>(sideFrames * sideStride),
                  interleavedSide.end(), 0.0f);
        feedInputs(interleavedIn.data(), sidechain ? interleavedSide.data() : nullptr, frames);
        // process() has already removed the dropped frames, so the kept ones start at offset 0.
        write(0, process(frames));
        framesRead += static_cast<sf_count_t>(frames);
        progress.update(framesRead);
        if (onBlock) onBlock(static_cast<sf_count_t>(frames));
    }
    progress.finish();
    // This covers standard input, which open() did not check for emptiness.
    if (framesRead == 0) {
        throw Failure(reader->name() + " holds no audio frames" +
                      (reader->promisedFrames() > 0 ? " although its header promises " +
                                                          std::to_string(reader->promisedFrames()) +
                                                          ": it is cut short or damaged"
                                                    : "; there is nothing to render"));
    }
}

void FileRender::runTail() {
    // The inputs are zeroed once; later tail blocks reuse the same buffers, since processLane only
    // sets pointers into them.
    feedInputs(nullptr, nullptr, block);
    const TailPlan tail = planTail(options, lanes.front().effect, rate);
    // The input's last frames are still inside the plug-in for its latency:
    // they come out first, and are written whatever the tail does.
    const sf_count_t toAlign = options.latencyCompensation ? latency : 0;
    // With a latency of 100 and a fixed 48000-frame tail, 48100 frames are processed.
    const sf_count_t total = toAlign + tail.frames;
    const auto quietEnough = static_cast<sf_count_t>(std::llround(kSilenceSeconds * rate));
    const size_t stride = written.size();
    std::vector<float> held;  // quiet tail frames not written yet: they may be the end
    sf_count_t done = 0;
    sf_count_t quietRun = 0;
    // In silence mode the loop stops early only when the output has reached the input's length and
    // 0.5 s of quiet (24000 frames at 48000 Hz) has built up.
    while (done < total &&
           !(tail.untilSilent && sink->frames() >= framesRead && quietRun >= quietEnough)) {
        const auto frames =
            static_cast<size_t>(std::min<sf_count_t>(static_cast<sf_count_t>(block), total - done));
        const size_t kept = process(frames);
        if (onBlock) onBlock(0);
        done += static_cast<sf_count_t>(frames);
        // Frames that line up with the input.
        const auto owed = static_cast<size_t>(std::clamp<sf_count_t>(
            framesRead - sink->frames() - static_cast<sf_count_t>(held.size() / stride), 0,
            static_cast<sf_count_t>(kept)));
        write(0, owed);
        const size_t rest = kept - owed;
        float* out = interleavedOut.data() + owed * stride;
        // A fixed tail writes everything, quiet or not.
        if (!tail.untilSilent) {
            sink->write(out, rest);
            continue;
        }
        size_t loudEnd = 0;  // one past the last frame above the silence level
        for (size_t i = 0; i < rest * stride; ++i) {
            // The negated comparison also counts NaN as loud.
            if (!(std::abs(out[i]) < kSilenceLevel)) loudEnd = i / stride + 1;
        }
        // Held quiet frames are written first to keep the order. In a block whose last loud frame
        // is 9, frames 0 to 9 are written and 54 are held with quietRun 54. Frames still held when
        // the loop ends are never written, which cuts trailing silence.
        if (loudEnd > 0) {
            sink->write(held.data(), held.size() / stride);
            held.clear();
            sink->write(out, loudEnd);
            quietRun = static_cast<sf_count_t>(rest - loudEnd);
        } else {
            quietRun += static_cast<sf_count_t>(rest);
        }
        held.insert(held.end(), out + loudEnd * stride, out + rest * stride);
    }
}

// ---------------------------------------------------------------- finish and report

void FileRender::finish() {
    // The state comes from the first lane after processing; the writer is finished before the
    // audio file is sent or committed, and the state file is committed last.
    for (Lane& lane : lanes) lane.effect.suspend();
    sink->finish(err);
    if (stateOut) {
        stateOut->writeAll(saveState(lanes.front().effect, stateFormFor(*options.stateOut),
                                     *options.stateOut, err));
    }
    writer->finish();
    if (audioOut && job.output == "-") {
        audioOut->sendTo(streams.out);
    } else if (audioOut) {
        audioOut->commit();
    }
    if (stateOut) stateOut->commit();
}

// `channel` is 0-based and shown 1-based: frame 48000 on channel 0 at 48000 Hz prints "1.000 s
// (frame 48000, channel 1)".
std::string FileRender::placeOf(uint64_t frame, uint64_t channel) const {
    char at[80];
    std::snprintf(at, sizeof(at), "%.3f s (frame %llu, channel %llu)",
                  static_cast<double>(frame) / rate, static_cast<unsigned long long>(frame),
                  static_cast<unsigned long long>(channel + 1));
    return at;
}

void FileRender::reportNonFinite(const InputCheck& check, const char* what, const std::string& name,
                                 size_t channels) const {
    // firstNonFinite() is an interleaved sample index: index 5 in stereo is frame 2, channel 2.
    if (check.nonFinite() == 0) return;
    err << warningFor(name) << "the " << what << " holds " << check.nonFinite()
        << " samples that are not numbers (NaN or infinity), the first at "
        << placeOf(check.firstNonFinite() / channels, check.firstNonFinite() % channels)
        << "; the plug-in is fed 0 in their place\n";
}

std::string FileRender::warningFor(const std::string& name) const {
    return "vst2-render: warning: " + name + ": ";
}

void FileRender::report() {
    if (reader->promisedFrames() > framesRead) {
        err << "vst2-render: warning: " << reader->name() << " is cut short: read " << framesRead
            << " frames of the " << reader->promisedFrames() << " its header promises\n";
    }
    // Warns only when the side-chain fell short of both its own header and the frames the input
    // supplied.
    if (sidechain && sidechain->framesRead() < std::min(sidechain->promisedFrames(), framesRead)) {
        err << warningFor(sidechain->name()) << "the side-chain is cut short: read "
            << sidechain->framesRead() << " frames of the " << sidechain->promisedFrames()
            << " its header promises; silence follows\n";
    }
    if (latencyShrank) {
        err << warningFor(outputName) << "the plug-in lowered its latency during the render to "
            << latency << " samples; the output after that point is early by the difference\n";
    }
    const OutputStage& stage = sink->output();
    reportNonFinite(inputCheck, "input", reader->name(), fileChannels);
    if (sidechain) reportNonFinite(sideCheck, "side-chain", sidechain->name(), sideChannels);
    // Silence is reported only when the peak is 0 and no sample was non-finite.
    if (inputCheck.hasSound() && stage.peak() == 0.0 && stage.nonFinite() == 0) {
        err << warningFor(outputName)
            << "the output is digital silence although the input is not\n";
    } else if (midi && midi->playsNotes() && stage.peak() == 0.0 && stage.nonFinite() == 0) {
        err << warningFor(outputName) << "the output is digital silence although " << midi->name()
            << " plays notes\n";
    }
    const double samples =
        static_cast<double>(sink->frames()) * static_cast<double>(written.size());
    // The share is the number of clipped samples over frames × output channels.
    if (stage.clipped() > 0) {
        char share[32];
        std::snprintf(share, sizeof(share), "%.2f",
                      100.0 * static_cast<double>(stage.clipped()) / samples);
        err << warningFor(outputName) << stage.clipped() << " samples (" << share
            << " %) clipped at full scale; lower the level with --gain or --normalize\n";
    }
    if (stage.nonFinite() > 0) {
        const uint64_t frame = stage.firstNonFinite() / written.size();
        err << warningFor(outputName) << "the plug-in put out " << stage.nonFinite()
            << " samples that are not numbers (NaN or infinity), the first at "
            << placeOf(frame, stage.firstNonFinite() % written.size()) << "; "
            << (stage.isInteger() ? "they are written as 0" : "the float output keeps them")
            << '\n';
    }
    // --quiet hides only the summary line; the warnings above are still printed.
    if (options.quiet) return;
    const double seconds = static_cast<double>(sink->frames()) / rate;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char line[256];
    std::snprintf(line, sizeof(line), "%.2f s, peak %s dBFS", seconds,
                  decibels(stage.peak()).c_str());
    err << "vst2-render: "
        << (job.output == "-" ? std::string("standard output") : escaped(job.output)) << ": "
        << line;
    if (stage.isInteger()) err << ", " << stage.clipped() << " samples clipped";
    if (stage.nonFinite() > 0) err << ", " << stage.nonFinite() << " not finite";
    if (latency > 0 && options.latencyCompensation) {
        err << ", latency of " << latency << " samples compensated";
    }
    // Output seconds per second of wall time; 0 when no time is measured.
    std::snprintf(line, sizeof(line), ", %.0fx real time\n",
                  elapsed > 0.0 ? seconds / elapsed : 0.0);
    err << line;
}

void renderFile(const Session& session, const FileJob& job, Streams& streams, bool progressBar,
                BlockListener onBlock) {
    // Each step depends on the state the one before it leaves. An exception from any step stops
    // the rest, including the commits in finish().
    FileRender render(session, job, streams, progressBar, std::move(onBlock));
    render.open();
    render.configure();
    render.runInput();
    render.runTail();
    render.finish();
    render.report();
}

}  // namespace vst2render
