#include "tools/vst2-render/render.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "tools/vst2-render/audio_file.h"
#include "tools/vst2-render/failure.h"
#include "tools/vst2-render/output_stage.h"
#include "tools/vst2-render/parameter_survey.h"
#include "tools/vst2-render/parameters.h"
#include "tools/vst2-render/pending_file.h"
#include "tools/vst2-render/plugin_file.h"
#include "tools/vst2-render/preset_file.h"
#include "tools/vst2-render/progress.h"

namespace vst2render {

namespace {

constexpr int kMaxFileChannels = 2;
constexpr double kSilenceLevel = 1e-5;      // -100 dBFS: below it a tail has ended...
constexpr double kSilenceSeconds = 0.5;     // ...once it has stayed there this long
constexpr double kLongestTailSeconds = 30.0;
constexpr intptr_t kNoTail = 1;             // effGetTailSize: 1 none, 0 (or less) don't know
constexpr intptr_t kToolVersion = 2002;

// ---------------------------------------------------------------- set-up

std::string programList(vsthost::Effect& effect) {
    std::string list;
    for (int32_t i = 0; i < effect.numPrograms(); ++i) {
        list += (i == 0 ? "" : ", ") + std::to_string(i) + " '" +
                effect.programNameIndexed(i).value_or("") + "'";
    }
    return list.empty() ? "(none)" : list;
}

std::optional<int32_t> parseIndex(const std::string& text) {
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
        return std::nullopt;
    }
    return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

bool sameIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

void selectProgram(vsthost::Effect& effect, const std::string& program) {
    std::optional<int32_t> number;
    int caselessMatches = 0;
    std::optional<int32_t> caseless;
    for (int32_t i = 0; i < effect.numPrograms() && !number; ++i) {
        const std::string name = effect.programNameIndexed(i).value_or("");
        if (name == program) number = i;
        if (sameIgnoringCase(name, program)) {
            caseless = i;
            ++caselessMatches;
        }
    }
    if (!number && caselessMatches == 1) number = caseless;
    if (!number) {
        number = parseIndex(program);
        if (number && *number >= effect.numPrograms()) number.reset();
    }
    if (!number) {
        throw Failure("unknown program '" + program + "'; the plug-in's programs are: " +
                      programList(effect));
    }
    effect.setProgram(*number);
    if (effect.program() != *number) {
        throw Failure("the plug-in did not switch to program " + std::to_string(*number));
    }
}

std::vector<uint8_t> readState(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        throw Failure("cannot read state file '" + path + "': " + std::strerror(EISDIR));
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw Failure("cannot read state file '" + path + "': " + std::strerror(errno));
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
    if (file.bad()) {
        throw Failure("cannot read state file '" + path + "': " + std::strerror(errno));
    }
    return bytes;
}

// One point of an automation track, resolved on the survey instance.
struct TrackPoint {
    double seconds = 0.0;
    ResolvedValue value;
};

struct Track {
    const ParameterFacts* facts = nullptr;
    std::vector<TrackPoint> points;
    ValueMap map;  // numbers for a plug-in that takes no text
};

// Everything worked out once before any file is rendered; read-only afterwards,
// so batch workers share it.
struct Session {
    const RenderOptions& options;
    std::vector<uint8_t> state;
    std::vector<ParameterFacts> allFacts;
    // Per setting in command-line order: the resolved value of a --set.
    std::vector<std::optional<ResolvedValue>> resolved;
    std::vector<Track> tracks;
};

const ParameterFacts& factsNamed(const Session& session, const std::string& name) {
    const auto index = findParameter(session.allFacts, name);
    if (!index) {
        throw Failure("unknown parameter '" + name + "'; the plug-in's parameters are: " +
                      parameterList(session.allFacts));
    }
    return session.allFacts[static_cast<size_t>(*index)];
}

void prepareSession(Session& session, std::ostream& err) {
    const RenderOptions& options = session.options;
    if (options.stateIn) session.state = readState(*options.stateIn);
    const bool typed = !options.automations.empty() ||
                       std::any_of(options.settings.begin(), options.settings.end(),
                                   [](const ParameterSetting& s) {
                                       return s.kind == ParameterSetting::Kind::Text;
                                   });
    session.resolved.resize(options.settings.size());
    if (!typed) return;
    std::optional<vsthost::Effect> probe(loadPlugin(options.plugin));
    session.allFacts = surveyPlugin(options.plugin, *probe, err);
    // Finding a value changes the probe many times; a plug-in that gives out
    // (ZynReverb's memory pool) gets one fresh instance to try again on.
    const auto onProbe = [&](const std::string& what, const auto& work) {
        for (int attempt = 0;; ++attempt) {
            try {
                return work(*probe);
            } catch (const Failure&) {
                throw;
            } catch (const std::exception& error) {
                if (attempt > 0) {
                    throw Failure("'" + options.plugin + "' failed while " + what + ": " +
                                  error.what());
                }
            }
            probe.reset();
            probe.emplace(loadPlugin(options.plugin));
        }
    };
    const auto resolve = [&](const ParameterFacts& facts, const std::string& entry) {
        return onProbe("finding the value '" + entry + "' of '" + facts.name + "'",
                       [&](vsthost::Effect& effect) {
                           return resolveValue(effect, facts, entry, options.clamp, err);
                       });
    };
    for (size_t i = 0; i < options.settings.size(); ++i) {
        const ParameterSetting& setting = options.settings[i];
        if (setting.kind != ParameterSetting::Kind::Text) continue;
        session.resolved[i] = resolve(factsNamed(session, setting.name), setting.text);
    }
    for (const Automation& automation : options.automations) {
        Track track;
        track.facts = &factsNamed(session, automation.name);
        if (track.facts->kind == ParameterFacts::Kind::Text) {
            throw Failure("'" + track.facts->name + "' shows no numbers or choices to automate");
        }
        for (const auto& [seconds, typedValue] : automation.points) {
            track.points.push_back({seconds, resolve(*track.facts, typedValue)});
        }
        if (track.facts->kind == ParameterFacts::Kind::Number && !track.facts->takesText) {
            track.map = onProbe("mapping the values of '" + track.facts->name + "'",
                                [&](vsthost::Effect& effect) { return ValueMap(effect, *track.facts); });
        }
        session.tracks.push_back(std::move(track));
    }
}

void applySettings(const Session& session, vsthost::Effect& effect) {
    const RenderOptions& options = session.options;
    if (options.stateIn) loadState(effect, session.state, *options.stateIn, options.plugin);
    if (options.program) selectProgram(effect, *options.program);
    for (size_t i = 0; i < options.settings.size(); ++i) {
        const ParameterSetting& setting = options.settings[i];
        if (setting.kind == ParameterSetting::Kind::Text) {
            const ResolvedValue& value = *session.resolved[i];
            applyValue(effect, session.allFacts[static_cast<size_t>(value.index)], value);
            continue;
        }
        if (setting.index < 0 || setting.index >= effect.numParams()) {
            std::string list;
            for (int32_t k = 0; k < effect.numParams(); ++k) {
                list += (k == 0 ? "" : ", ") + std::to_string(k) + " '" + effect.paramName(k) + "'";
            }
            throw Failure("no parameter with index " + std::to_string(setting.index) +
                          "; the plug-in's parameters are: " + (list.empty() ? "(none)" : list));
        }
        effect.setParameter(setting.index, setting.normalized);
    }
}

// Puts every automated parameter at its value for `seconds`. `applied` holds
// what each track last set (NaN at first), so an unchanged value is not sent
// again: some plug-ins reset state on every change of a switch.
void applyAutomation(const Session& session, vsthost::Effect& effect, double seconds,
                     std::vector<double>& applied) {
    applied.resize(session.tracks.size(), std::nan(""));
    for (size_t t = 0; t < session.tracks.size(); ++t) {
        const Track& track = session.tracks[t];
        const auto& points = track.points;
        size_t next = 0;
        while (next < points.size() && points[next].seconds <= seconds) ++next;
        const TrackPoint& before = points[next == 0 ? 0 : next - 1];
        ResolvedValue value = before.value;
        const bool holds = track.facts->kind == ParameterFacts::Kind::Choice || next == 0 ||
                           next == points.size();
        if (!holds) {
            const TrackPoint& after = points[next];
            const double fraction = (seconds - before.seconds) / (after.seconds - before.seconds);
            value.plain = before.value.plain + (after.value.plain - before.value.plain) * fraction;
            if (value.asText) {
                char text[32];
                std::snprintf(text, sizeof(text), "%.9g", value.plain);
                value.text = text;
            } else {
                value.normalized = track.map.normalizedFor(value.plain);
            }
        }
        const double key = track.facts->kind == ParameterFacts::Kind::Choice
                               ? static_cast<double>(value.normalized)
                               : value.plain;
        if (key == applied[t]) continue;
        applied[t] = key;
        applyValue(effect, *track.facts, value);
    }
}

void printParameters(vsthost::Effect& effect, std::ostream& err) {
    err << "vst2-render: parameters as processing starts:\n";
    for (int32_t i = 0; i < effect.numParams(); ++i) {
        char normalized[32];
        std::snprintf(normalized, sizeof(normalized), "%.6f",
                      static_cast<double>(effect.getParameter(i)));
        err << "  " << i << ' ' << effect.paramName(i) << " = "
            << withUnit(effect.paramDisplay(i), effect.paramLabel(i)) << " (normalised "
            << normalized << ")\n";
    }
}

// ---------------------------------------------------------------- output

std::string temporaryDirectory() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

std::string decibels(double level) {
    if (level <= 0.0) return "-inf";
    char text[32];
    std::snprintf(text, sizeof(text), "%+.1f", 20.0 * std::log10(level));
    return text;
}

// The processed audio on its way to the file: kept in a scratch file first when
// it has to be normalised, else through the output stage straight away.
class Sink {
public:
    Sink(const RenderOptions& renderOptions, SoundWriter& fileWriter, int format, int frameChannels)
        : options(renderOptions), writer(fileWriter), bits(integerBits(format)), channels(frameChannels) {
        if (options.normalizeDbfs) {
            spill.reset(std::tmpfile());
            if (!spill) throw Failure(std::string("cannot make a scratch file: ") + std::strerror(errno));
        } else {
            stage = std::make_unique<OutputStage>(bits, std::pow(10.0, options.gainDb / 20.0),
                                                  options.dither);
        }
    }

    void write(float* interleaved, size_t frames) {
        if (frames == 0) return;
        written += static_cast<sf_count_t>(frames);
        const size_t count = frames * static_cast<size_t>(channels);
        if (spill) {
            for (size_t i = 0; i < count; ++i) {
                rawPeak = std::max(rawPeak, std::abs(static_cast<double>(interleaved[i])));
            }
            if (std::fwrite(interleaved, sizeof(float), count, spill.get()) != count) {
                throw Failure(std::string("cannot write the scratch file: ") + std::strerror(errno));
            }
            return;
        }
        emit(interleaved, frames);
    }

    // Second pass of a normalised render: the stored output at the level asked for.
    void finish(std::ostream& err) {
        if (!spill) return;
        double gain = 1.0;
        if (rawPeak > 0.0 && std::isfinite(rawPeak)) {
            gain = std::pow(10.0, *options.normalizeDbfs / 20.0) / rawPeak;
        } else {
            err << "vst2-render: note: nothing to normalise, the output is silent\n";
        }
        stage = std::make_unique<OutputStage>(bits, gain, options.dither);
        std::rewind(spill.get());
        std::vector<float> buffer(static_cast<size_t>(kDefaultBlockSize) * static_cast<size_t>(channels));
        for (;;) {
            const size_t got = std::fread(buffer.data(), sizeof(float), buffer.size(), spill.get());
            if (got == 0) break;
            emit(buffer.data(), got / static_cast<size_t>(channels));
        }
        if (std::ferror(spill.get())) {
            throw Failure(std::string("cannot read the scratch file: ") + std::strerror(errno));
        }
    }

    sf_count_t frames() const { return written; }
    const OutputStage& output() const { return *stage; }

private:
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    void emit(float* interleaved, size_t frames) {
        stage->process(interleaved, frames * static_cast<size_t>(channels), integers);
        if (stage->isInteger()) {
            writer.write(integers.data(), frames);
        } else {
            writer.write(interleaved, frames);
        }
    }

    const RenderOptions& options;
    SoundWriter& writer;
    int bits;
    int channels;
    std::unique_ptr<std::FILE, FileCloser> spill;
    std::unique_ptr<OutputStage> stage;
    std::vector<int32_t> integers;
    double rawPeak = 0.0;
    sf_count_t written = 0;
};

// How long to go on after the input: a fixed number of frames, or until quiet.
struct TailPlan {
    bool untilSilent = false;
    sf_count_t frames = 0;  // fixed length, or the longest one when untilSilent
};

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

// ---------------------------------------------------------------- one file

struct FileJob {
    std::string input;
    std::string output;
};

// Standard input, kept in a temporary file so libsndfile can seek in it.
std::unique_ptr<PendingFile> spoolStandardInput(std::istream& in) {
    auto spooled = std::make_unique<PendingFile>(temporaryDirectory() + "/vst2-render-input");
    constexpr size_t kChunk = 1 << 16;
    std::vector<uint8_t> buffer(kChunk);
    while (in) {
        in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
        const auto got = static_cast<size_t>(in.gcount());
        if (got == 0) break;
        buffer.resize(got);
        spooled->writeAll(buffer);
        buffer.resize(kChunk);
    }
    return spooled;
}

// Splits `frames` interleaved frames of a mono or stereo file into the plug-in's
// inputs: a mono file feeds every input, a stereo file the first two, and any
// further input gets silence. The stereo and mono cases have loops of their
// own because this and interleave() are most of the tool's own work per sample.
void deinterleave(const float* file, size_t fileStride, size_t frames, vsthost::Channels& in) {
    for (size_t k = 0; k < in.size(); ++k) {
        float* channel = in[k].data();
        if (fileStride == 1) {
            std::copy(file, file + frames, channel);
        } else if (k < fileStride) {
            const float* source = file + k;
            for (size_t i = 0; i < frames; ++i) channel[i] = source[i * 2];
        } else {
            std::fill(channel, channel + frames, 0.0f);
        }
    }
}

// Interleaves the first `stride` (1 or 2) output channels into `file`.
void interleave(const vsthost::Channels& out, size_t stride, size_t frames, float* file) {
    if (stride == 1) {
        std::copy(out[0].data(), out[0].data() + frames, file);
        return;
    }
    const float* left = out[0].data();
    const float* right = out[1].data();
    for (size_t i = 0; i < frames; ++i) {
        file[2 * i] = left[i];
        file[2 * i + 1] = right[i];
    }
}

void renderFile(const Session& session, const FileJob& job, Streams& streams, bool progressBar) {
    const RenderOptions& options = session.options;
    std::ostream& err = streams.err;
    const auto started = std::chrono::steady_clock::now();

    std::unique_ptr<PendingFile> spooled;
    std::string inputPath = job.input;
    if (job.input == "-") {
        spooled = spoolStandardInput(streams.in);
        inputPath = spooled->temporaryPath();
    }
    const std::string inputName = job.input == "-" ? "standard input" : "'" + job.input + "'";
    SoundReader reader(inputPath);
    const int fileChannels = reader.channels();
    const int rate = reader.sampleRate();
    if (fileChannels > kMaxFileChannels) {
        throw Failure(inputName + " has " + std::to_string(fileChannels) +
                      " channels; only mono and stereo files can be rendered");
    }
    if (reader.frames() <= 0) {
        throw Failure(inputName + " holds no audio frames; there is nothing to render");
    }
    vsthost::Effect effect = loadPlugin(options.plugin);
    effect.host().setIdentity("Tandrel", "vst2-render", kToolVersion);
    if (!effect.canProcess()) throw Failure("the plug-in offers no processing call");
    const int32_t inputs = std::max(effect.numInputs(), 0);
    const int outChannels = std::min(effect.numOutputs(), kMaxFileChannels);
    if (outChannels < 1) throw Failure("the plug-in has no audio outputs");
    if (fileChannels > 1 && inputs < fileChannels) {
        throw Failure(inputName + " is stereo but the plug-in has " + std::to_string(inputs) +
                      " input(s)");
    }
    const bool toStream = job.output == "-";
    const std::string type = !options.type.empty() ? options.type : toStream ? "wav" : "";
    const OutputFormat format = chooseOutputFormat(job.output, type, reader.format(),
                                                   options.sampleFormat, outChannels, rate);
    PendingFile audioOut(toStream ? temporaryDirectory() + "/vst2-render-output" : job.output);
    std::optional<PendingFile> stateOut;
    if (options.stateOut) stateOut.emplace(*options.stateOut);

    effect.setSampleRate(static_cast<float>(rate));
    effect.setBlockSize(options.blockSize);
    effect.resume();
    applySettings(session, effect);
    effect.host().setTransport(options.tempo, options.playing);
    std::vector<double> automated;  // what each automation track last set
    if (!session.tracks.empty()) applyAutomation(session, effect, 0.0, automated);
    if (options.verbose) printParameters(effect, err);

    if (!format.note.empty()) err << "vst2-render: note: " << format.note << '\n';
    SoundWriter writer(audioOut, format.format, outChannels, rate);
    Sink sink(options, writer, format.format, outChannels);

    const auto block = static_cast<size_t>(options.blockSize);
    const auto fileStride = static_cast<size_t>(fileChannels);
    const auto outStride = static_cast<size_t>(outChannels);
    std::vector<float> interleavedIn(block * fileStride);
    std::vector<float> interleavedOut(block * outStride);
    vsthost::Channels in(static_cast<size_t>(inputs), std::vector<float>(block));
    vsthost::Channels out(static_cast<size_t>(effect.numOutputs()), std::vector<float>(block));
    std::vector<float*> inPointers(in.size()), outPointers(out.size());
    sf_count_t position = 0;  // frames processed, input and tail

    // Runs `frames` frames of `in` through the plug-in, cut at the automation
    // grid so that the values change at the same frames whatever the block size.
    const auto runBlock = [&](size_t frames) {
        size_t done = 0;
        while (done < frames) {
            size_t count = frames - done;
            if (!session.tracks.empty()) {
                const sf_count_t at = position + static_cast<sf_count_t>(done);
                const auto intoStep = static_cast<size_t>(at % kAutomationStep);
                if (intoStep == 0 && at > 0) {
                    applyAutomation(session, effect, static_cast<double>(at) / rate, automated);
                }
                count = std::min(count, static_cast<size_t>(kAutomationStep) - intoStep);
            }
            for (size_t c = 0; c < in.size(); ++c) inPointers[c] = in[c].data() + done;
            for (size_t c = 0; c < out.size(); ++c) outPointers[c] = out[c].data() + done;
            effect.process(inPointers, outPointers, static_cast<int32_t>(count));
            effect.host().advanceTransport(static_cast<int32_t>(count));
            done += count;
        }
        position += static_cast<sf_count_t>(frames);
        interleave(out, outStride, frames, interleavedOut.data());
    };

    Progress progress(err, progressBar, reader.frames(), rate);
    bool inputHasSound = false;
    sf_count_t framesRead = 0;
    while (const size_t frames = reader.read(interleavedIn.data(), block)) {
        for (size_t i = 0; i < frames * fileStride && !inputHasSound; ++i) {
            inputHasSound = interleavedIn[i] != 0.0f;
        }
        deinterleave(interleavedIn.data(), fileStride, frames, in);
        runBlock(frames);
        sink.write(interleavedOut.data(), frames);
        framesRead += static_cast<sf_count_t>(frames);
        progress.update(framesRead);
    }
    progress.finish();

    for (auto& channel : in) std::fill(channel.begin(), channel.end(), 0.0f);
    const TailPlan tail = planTail(options, effect, rate);
    const auto quietEnough = static_cast<sf_count_t>(std::llround(kSilenceSeconds * rate));
    std::vector<float> held;  // quiet tail frames not written yet: they may be the end
    sf_count_t tailDone = 0;
    sf_count_t quietRun = 0;
    while (tailDone < tail.frames && !(tail.untilSilent && quietRun >= quietEnough)) {
        const auto frames = static_cast<size_t>(std::min<sf_count_t>(
            static_cast<sf_count_t>(block), tail.frames - tailDone));
        runBlock(frames);
        tailDone += static_cast<sf_count_t>(frames);
        if (!tail.untilSilent) {
            sink.write(interleavedOut.data(), frames);
            continue;
        }
        size_t loudEnd = 0;  // one past the last frame above the silence level
        for (size_t i = 0; i < frames * outStride; ++i) {
            if (!(std::abs(interleavedOut[i]) < kSilenceLevel)) loudEnd = i / outStride + 1;
        }
        if (loudEnd > 0) {
            sink.write(held.data(), held.size() / outStride);
            held.clear();
            sink.write(interleavedOut.data(), loudEnd);
            quietRun = static_cast<sf_count_t>(frames - loudEnd);
        } else {
            quietRun += static_cast<sf_count_t>(frames);
        }
        held.insert(held.end(), interleavedOut.begin() + static_cast<std::ptrdiff_t>(loudEnd * outStride),
                    interleavedOut.begin() + static_cast<std::ptrdiff_t>(frames * outStride));
    }
    effect.suspend();
    sink.finish(err);

    if (stateOut) {
        stateOut->writeAll(saveState(effect, stateFormFor(*options.stateOut), *options.stateOut, err));
    }
    writer.finish();
    if (toStream) {
        audioOut.sendTo(streams.out);
    } else {
        audioOut.commit();
    }
    if (stateOut) stateOut->commit();

    // What a person checks by ear or by hand otherwise.
    if (reader.promisedFrames() > framesRead) {
        err << "vst2-render: warning: " << inputName << " is cut short: read " << framesRead
            << " frames of the " << reader.promisedFrames() << " its header promises\n";
    }
    const OutputStage& stage = sink.output();
    if (inputHasSound && stage.peak() == 0.0) {
        err << "vst2-render: warning: the output is digital silence although the input is not\n";
    }
    const double samples = static_cast<double>(sink.frames()) * outChannels;
    if (stage.clipped() > 0) {
        char share[32];
        std::snprintf(share, sizeof(share), "%.2f", 100.0 * static_cast<double>(stage.clipped()) / samples);
        err << "vst2-render: warning: " << stage.clipped() << " samples (" << share
            << " %) clipped at full scale; lower the level with --gain or --normalize\n";
    }
    if (!options.quiet) {
        const double seconds = static_cast<double>(sink.frames()) / rate;
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        char line[256];
        std::snprintf(line, sizeof(line), "%.2f s, peak %s dBFS", seconds,
                      decibels(stage.peak()).c_str());
        err << "vst2-render: " << (toStream ? std::string("standard output") : job.output) << ": "
            << line;
        if (stage.isInteger()) {
            err << ", " << stage.clipped() << " samples clipped";
        }
        std::snprintf(line, sizeof(line), ", %.0fx real time\n",
                      elapsed > 0.0 ? seconds / elapsed : 0.0);
        err << line;
    }
}

// ---------------------------------------------------------------- batch

std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<FileJob> batchJobs(const RenderOptions& options) {
    struct stat status {};
    if (stat(options.outputDirectory.c_str(), &status) != 0) {
        throw Failure("cannot write into '" + options.outputDirectory + "': " + std::strerror(errno));
    }
    if (!S_ISDIR(status.st_mode)) {
        throw Failure("cannot write into '" + options.outputDirectory + "': " + std::strerror(ENOTDIR));
    }
    std::vector<FileJob> jobs;
    std::set<std::string> names;
    for (const std::string& input : options.inputs) {
        if (input == "-") throw UsageError("standard input cannot be part of a batch");
        std::string name = baseName(input);
        if (!options.type.empty()) {
            const std::string extension = extensionOf(name);
            if (!extension.empty()) name.resize(name.size() - extension.size() - 1);
            name += "." + options.type;
        }
        if (!names.insert(name).second) {
            throw UsageError("two inputs would both be written to '" + name + "' in '" +
                             options.outputDirectory + "'");
        }
        std::string folder = options.outputDirectory;
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        jobs.push_back({input, folder + "/" + name});
    }
    return jobs;
}

void renderBatch(const Session& session, Streams& streams) {
    const std::vector<FileJob> jobs = batchJobs(session.options);
    std::atomic<size_t> next{0};
    std::atomic<int> failed{0};
    std::mutex reporting;
    const auto worker = [&]() {
        for (size_t i = next++; i < jobs.size(); i = next++) {
            std::ostringstream messages;
            Streams own{streams.in, streams.out, messages, false};
            try {
                renderFile(session, jobs[i], own, false);
            } catch (const std::exception& error) {
                messages << "vst2-render: '" << jobs[i].input << "': " << error.what() << '\n';
                ++failed;
            }
            const std::lock_guard<std::mutex> lock(reporting);
            streams.err << messages.str() << std::flush;
        }
    };
    const auto workers = static_cast<size_t>(std::max(1, session.options.jobs));
    std::vector<std::thread> threads;
    for (size_t w = 1; w < std::min(workers, jobs.size()); ++w) threads.emplace_back(worker);
    worker();
    for (std::thread& thread : threads) thread.join();
    if (failed > 0) {
        throw Failure(std::to_string(failed.load()) + " of " + std::to_string(jobs.size()) +
                      " files failed");
    }
}

}  // namespace

void render(const RenderOptions& options, Streams& streams) {
    Session session{options, {}, {}, {}, {}};
    prepareSession(session, streams.err);
    if (!options.outputDirectory.empty()) {
        renderBatch(session, streams);
        return;
    }
    renderFile(session, {options.inputs.front(), options.output}, streams, streams.errIsTerminal);
}

}  // namespace vst2render
