/*
 * Drives one render: it opens the input, loads the plug-in, checks that their channel counts fit,
 * picks the output format, then sets the plug-in up in host order before streaming blocks through
 * it. Program, parameter and state requests are resolved by name or number, and every refusal
 * becomes a Failure that lists what the plug-in offers. Audio moves from the interleaved file
 * buffer into one buffer per plug-in channel and back, block by block, while the transport
 * advances by the frames processed. Both outputs go to PendingFile objects, which are committed
 * only after the writer has finished.
 */
#include "tools/render.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include "tools/audio_file.h"
#include "tools/failure.h"
#include "tools/pending_file.h"
#include "tools/progress.h"

namespace vst2render {

namespace {

// Caps both the file channels accepted and the plug-in outputs written; outputs past the second
// are still given buffers and processed, but are not written.
constexpr int kMaxFileChannels = 2;

bool sameIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               // Bytes go through unsigned char because tolower is undefined for negative values
               // other than EOF, which plain char can give above 127.
               return std::tolower(x) == std::tolower(y);
           });
}

std::string parameterList(vsthost::Effect& effect) {
    std::string list;
    for (int32_t i = 0; i < effect.numParams(); ++i) {
        // Builds entries such as 0 'A', 1 'B' for error messages; a plug-in with zero parameters
        // gives "(none)".
        list += (i == 0 ? "" : ", ") + std::to_string(i) + " '" + effect.paramName(i) + "'";
    }
    return list.empty() ? "(none)" : list;
}

std::string programList(vsthost::Effect& effect) {
    std::string list;
    for (int32_t i = 0; i < effect.numPrograms(); ++i) {
        // A program whose name the plug-in cannot give is listed with empty quotes rather than
        // left out, so the numbers stay in step with the indices.
        list += (i == 0 ? "" : ", ") + std::to_string(i) + " '" +
                effect.programNameIndexed(i).value_or("") + "'";
    }
    return list.empty() ? "(none)" : list;
}

// An exact name wins; otherwise a name that differs only in case, if just one does.
std::optional<int32_t> findByName(int32_t count, const std::string& wanted,
                                  const std::function<std::string(int32_t)>& nameOf) {
    std::optional<int32_t> caseless;
    int caselessMatches = 0;
    for (int32_t i = 0; i < count; ++i) {
        const std::string name = nameOf(i);
        // An exact match returns at once, even when case-insensitive matches were counted before
        // it.
        if (name == wanted) return i;
        if (sameIgnoringCase(name, wanted)) {
            caseless = i;
            ++caselessMatches;
        }
    }
    // With names "Mix" and "MIX" and wanted "mix" there are two caseless matches, so the result is
    // empty and the caller falls back to a number or reports the name as unknown.
    return caselessMatches == 1 ? caseless : std::nullopt;
}

std::optional<int32_t> parseIndex(const std::string& text) {
    // Only plain digits pass, so a sign, a space or "1e3" is rejected before strtol could read
    // part of it.
    if (text.empty() || !std::all_of(text.begin(), text.end(),
                                     [](unsigned char c) { return std::isdigit(c); })) {
        return std::nullopt;
    }
    errno = 0;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    // errno catches values beyond long (ERANGE); the INT32_MAX test catches "3000000000" where
    // long is 64 bits.
    if (errno != 0 || value > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(value);
}

std::vector<uint8_t> readBytes(const std::string& path, const char* what) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw Failure(std::string("cannot read ") + what + " '" + path + "': " +
                      std::strerror(errno));
    }
    // Reads the whole file into memory; the extra parentheses keep the declaration from being read
    // as a function declaration.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
    // Only bad() means a read error: reaching the end of the file is how the copy normally stops.
    if (file.bad()) {
        throw Failure(std::string("cannot read ") + what + " '" + path + "': " +
                      std::strerror(errno));
    }
    return bytes;
}

// Which file channel feeds plug-in input k: mono feeds all of them, a stereo
// file feeds the first two and the rest get silence.
int fileChannelFor(int32_t input, int fileChannels) {
    // A mono file feeds every input: with four inputs, all four get channel 0.
    if (fileChannels == 1) return 0;
    // A stereo file on a four-input plug-in feeds inputs 0 and 1 from channels 0 and 1; inputs 2
    // and 3 get -1, which the render loop fills with silence.
    return input < fileChannels ? input : -1;
}

}  // namespace

void selectProgram(vsthost::Effect& effect, const std::string& program) {
    // Names are tried before numbers, so a program literally named "3" wins over program index 3.
    std::optional<int32_t> number = findByName(
        effect.numPrograms(), program,
        [&effect](int32_t i) { return effect.programNameIndexed(i).value_or(""); });
    if (!number) {
        number = parseIndex(program);
        // A number past the last program is treated as unknown, so the error lists the programs
        // instead of passing a bad index to the plug-in.
        if (number && *number >= effect.numPrograms()) number.reset();
    }
    if (!number) {
        throw Failure("unknown program '" + program + "'; the plug-in's programs are: " +
                      programList(effect));
    }
    effect.setProgram(*number);
    // Reads the program back, so a plug-in that ignores the request is reported instead of
    // rendering with the previous program.
    if (effect.program() != *number) {
        throw Failure("the plug-in did not switch to program " + std::to_string(*number));
    }
}

void applySetting(vsthost::Effect& effect, const ParameterSetting& setting) {
    if (setting.kind == ParameterSetting::Kind::Normalized) {
        // Normalized settings go straight to an index, so the range is checked here; the value
        // itself is passed on unchecked.
        if (setting.index < 0 || setting.index >= effect.numParams()) {
            throw Failure("no parameter with index " + std::to_string(setting.index) +
                          "; the plug-in's parameters are: " + parameterList(effect));
        }
        effect.setParameter(setting.index, setting.normalized);
        return;
    }
    const std::optional<int32_t> index =
        findByName(effect.numParams(), setting.name,
                   [&effect](int32_t i) { return effect.paramName(i); });
    if (!index) {
        throw Failure("unknown parameter '" + setting.name + "'; the plug-in's parameters are: " +
                      parameterList(effect));
    }
    // The plug-in parses the text itself; on refusal the message shows the parameter's current
    // display so the user sees the accepted form.
    if (!effect.setParamFromText(*index, setting.text)) {
        throw Failure("the plug-in refused '" + setting.text + "' for parameter '" +
                      effect.paramName(*index) + "' (now " + effect.paramDisplay(*index) + ")");
    }
}

void loadState(vsthost::Effect& effect, const std::string& path) {
    // The whole file is handed to the plug-in as one chunk; reading errors surface as Failure
    // before the plug-in sees anything.
    const std::vector<uint8_t> chunk = readBytes(path, "state file");
    if (!effect.setChunk(chunk)) {
        throw Failure("the plug-in refused the state in '" + path + "'");
    }
}

void render(const RenderOptions& options, std::ostream& err, bool progressToTerminal) {
    SoundReader reader(options.input);
    const int fileChannels = reader.channels();
    if (fileChannels > kMaxFileChannels) {
        throw Failure("'" + options.input + "' has " + std::to_string(fileChannels) +
                      " channels; only mono and stereo files can be rendered");
    }
    vsthost::Effect effect = vsthost::Effect::load(options.plugin);
    // A negative input count from the plug-in is treated as zero inputs.
    const int32_t inputs = std::max(effect.numInputs(), 0);
    // A six-output plug-in is written as two channels; zero or negative outputs leave nothing to
    // write and fail below.
    const int outChannels = std::min(effect.numOutputs(), kMaxFileChannels);
    if (outChannels < 1) {
        throw Failure("the plug-in has no audio outputs");
    }
    // A mono file may go to a plug-in with zero inputs (the copy loop then does nothing), but a
    // stereo file needs at least two inputs.
    if (fileChannels > 1 && inputs < fileChannels) {
        throw Failure("'" + options.input + "' is stereo but the plug-in has " +
                      std::to_string(inputs) + " input(s)");
    }
    const OutputFormat format = chooseOutputFormat(options.output, reader.format(),
                                                   options.sampleFormat, outChannels,
                                                   reader.sampleRate());
    // Nothing is committed until the end, so a Failure thrown anywhere below leaves neither output
    // in place.
    PendingFile audioOut(options.output);
    std::optional<PendingFile> stateOut;
    if (options.stateOut) stateOut.emplace(*options.stateOut);

    // Sample rate and block size are set before resume; program, parameters and state come after
    // it in that order, so later steps override earlier ones: a loaded state wins over --set
    // values, which win over the program.
    effect.setSampleRate(static_cast<float>(reader.sampleRate()));
    effect.setBlockSize(options.blockSize);
    effect.resume();
    if (options.program) selectProgram(effect, *options.program);
    for (const ParameterSetting& setting : options.settings) applySetting(effect, setting);
    if (options.stateIn) loadState(effect, *options.stateIn);
    effect.host().setTransport(options.tempo, options.playing);

    if (!format.note.empty()) err << "vst2-render: note: " << format.note << '\n';
    // The note about the chosen format is printed before writing starts.
    SoundWriter writer(audioOut, format.format, outChannels, reader.sampleRate());

    const auto block = static_cast<size_t>(options.blockSize);
    std::vector<float> interleavedIn(block * static_cast<size_t>(fileChannels));
    std::vector<float> interleavedOut(block * static_cast<size_t>(outChannels));
    vsthost::Channels in(static_cast<size_t>(inputs), std::vector<float>(block));
    // Buffers are made for every plug-in output, not just the written ones, because process writes
    // through each output pointer.
    vsthost::Channels out(static_cast<size_t>(effect.numOutputs()), std::vector<float>(block));
    std::vector<float*> inPointers, outPointers;
    for (auto& channel : in) inPointers.push_back(channel.data());
    for (auto& channel : out) outPointers.push_back(channel.data());

    Progress progress(err, progressToTerminal, reader.frames(), reader.sampleRate());
    sf_count_t done = 0;
    // The loop ends when read returns 0 frames; the last block may be shorter than the block size,
    // and only that many frames are processed and written.
    while (const size_t frames = reader.read(interleavedIn.data(), block)) {
        for (int32_t k = 0; k < inputs; ++k) {
            const int source = fileChannelFor(k, fileChannels);
            for (size_t i = 0; i < frames; ++i) {
                // De-interleaves: frame i of file channel c sits at i * fileChannels + c, so in a
                // stereo file the right sample of frame 3 is element 7.
                in[static_cast<size_t>(k)][i] =
                    source < 0 ? 0.0f
                               : interleavedIn[i * static_cast<size_t>(fileChannels) +
                                               static_cast<size_t>(source)];
            }
        }
        // Frame count equals the frames just read, never more than the block size given to
        // setBlockSize.
        effect.process(inPointers, outPointers, static_cast<int32_t>(frames));
        for (size_t i = 0; i < frames; ++i) {
            for (int c = 0; c < outChannels; ++c) {
                interleavedOut[i * static_cast<size_t>(outChannels) + static_cast<size_t>(c)] =
                    out[static_cast<size_t>(c)][i];
            }
        }
        writer.write(interleavedOut.data(), frames);
        // The transport moves after processing, so the next block sees the position of its own
        // first frame.
        effect.host().advanceTransport(static_cast<int32_t>(frames));
        done += static_cast<sf_count_t>(frames);
        progress.update(done);
    }
    progress.finish();
    effect.suspend();

    // The state chunk is taken after suspend, so it reflects the plug-in at the end of the render.
    if (stateOut) stateOut->writeAll(effect.getChunk());
    writer.finish();
    // Audio is committed before the state file; a failure writing the state earlier leaves both
    // uncommitted.
    audioOut.commit();
    if (stateOut) stateOut->commit();
}

}  // namespace vst2render
