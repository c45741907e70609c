#include "tools/vst2-render/cli.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <map>
#include <optional>

#include "host/vst2_host.h"
#include "tools/vst2-render/failure.h"
#include "tools/vst2-render/plugin_file.h"
#include "tools/vst2-render/plugin_info.h"
#include "tools/vst2-render/render.h"

namespace vst2render {

namespace {

constexpr long kMaxBlockSize = 1L << 20;
constexpr double kMaxTempo = 10000.0;
constexpr double kMaxTailSeconds = 3600.0;
constexpr double kMaxDecibels = 200.0;
constexpr double kDefaultNormalizeDbfs = -1.0;
constexpr long kMaxJobs = 256;

const char kHelp[] =
    "Usage:\n"
    "  vst2-render info PLUGIN.so [--json] [--program NUMBER|NAME]\n"
    "  vst2-render render PLUGIN.so IN OUT [options]\n"
    "  vst2-render render PLUGIN.so IN... -o FOLDER [-j N] [options]\n"
    "  vst2-render --help | --version\n"
    "\n"
    "info    prints the plug-in's name, vendor, version, unique ID, inputs and\n"
    "        outputs, each parameter (index, name, value, range with its unit,\n"
    "        default, the valid choices of a choice parameter, normalised value),\n"
    "        the programs, and its answers to the common capability questions.\n"
    "        --program shows the values of one program. --json prints all of it,\n"
    "        every program's values too, as JSON.\n"
    "\n"
    "render  runs IN (any file libsndfile reads: WAV, FLAC, AIFF, Ogg, MP3, ...)\n"
    "        through the plug-in at IN's sample rate and writes OUT in the format\n"
    "        its extension names (.wav, .flac, .aiff, .ogg, .opus, .mp3, ...),\n"
    "        keeping IN's sample format when OUT's format can hold it. A mono IN\n"
    "        feeds every plug-in input; files with more than two channels are\n"
    "        refused. OUT has as many channels as the plug-in has outputs, at most\n"
    "        two. OUT is written under a temporary name and appears only when the\n"
    "        whole render succeeded; the temporary file is removed when the run is\n"
    "        stopped by Ctrl-C, SIGTERM or SIGHUP (exit status 130, 143, 129).\n"
    "        IN and OUT may be '-': standard input and output (WAV unless --type).\n"
    "        With -o, every IN is rendered into FOLDER under its own name, by a\n"
    "        fresh plug-in instance each; -j N renders N files at a time.\n"
    "        After each render one line on standard error gives the peak level,\n"
    "        the samples clipped (integer formats) and the speed.\n"
    "\n"
    "Render options:\n"
    "  --program NUMBER|NAME       select one of the plug-in's programs\n"
    "  --set NAME=VALUE            set a parameter in its own unit ('Mix=30',\n"
    "                              'Manual=0.5 kHz', 'LFO Waveform=sine'); a value\n"
    "                              outside the range or an unknown unit or choice\n"
    "                              is an error; nan and inf are refused\n"
    "  --set-normalized INDEX=VALUE\n"
    "                              set parameter INDEX to VALUE in [0, 1]\n"
    "                              (--set and --set-normalized repeat; they apply in\n"
    "                              the order given)\n"
    "  --clamp                     bring values outside the range inside, with a\n"
    "                              warning, instead of stopping\n"
    "  --automate NAME=S:V,S:V...  move a parameter over time: at S seconds it is V,\n"
    "                              linear in between (choices switch at each point);\n"
    "                              applied every 64 samples, whatever --block is\n"
    "  --state-in FILE             load the plug-in's state chunk from FILE\n"
    "  --state-out FILE            save the plug-in's state chunk to FILE afterwards\n"
    "  --block N                   samples per processing call (default 512)\n"
    "  --tempo BPM                 host tempo reported to the plug-in (default 120)\n"
    "  --play                      transport running from the start of IN\n"
    "                              (default: stopped at the start)\n"
    "  --tail SECONDS              go on processing silence after IN ends; 0 keeps\n"
    "                              IN's length. Default: the tail length the plug-in\n"
    "                              reports, else until the output stays below\n"
    "                              -100 dBFS for 0.5 s (at most 30 s)\n"
    "  --gain DB                   scale the output\n"
    "  --normalize[=DBFS]          scale the output so that its peak is DBFS\n"
    "                              (default -1), in a second pass over the output\n"
    "  --no-dither                 round to 16 or 24 bits without TPDF dither\n"
    "                              (dither is on by default for integer formats)\n"
    "  --sample-format FORMAT      OUT's samples: pcm8, pcm16, pcm24, pcm32, float,\n"
    "                              double, vorbis or opus (default: as IN)\n"
    "  --type EXTENSION            OUT's format by extension, whatever OUT is called\n"
    "  -o, --output-dir FOLDER     render every IN into FOLDER\n"
    "  -j, --jobs N                files rendered at a time with -o (default 1)\n"
    "  --verbose                   print every parameter's value as processing starts\n"
    "  -q, --quiet                 no summary line and no progress bar\n"
    "\n"
    "The plug-in is set up as a host does it: open, sample rate, block size,\n"
    "resume, then the state, the program and the parameter settings in the order\n"
    "given, then processing. A progress bar is shown on standard error when it is\n"
    "a terminal and IN is longer than a few seconds.\n"
    "\n"
    "Exit status: 0 on success, 1 when an input, the plug-in or an output fails,\n"
    "2 for a bad command line.\n";

struct ParsedArgs {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options;  // in order; flags have ""
};

bool takesValue(const std::string& option) {
    static const char* const withValue[] = {
        "--program", "--set",  "--set-normalized", "--block", "--state-in",   "--state-out",
        "--tempo",   "--sample-format", "--tail",  "--gain",  "--automate",   "--type",
        "--output-dir", "--jobs"};
    for (const char* name : withValue) {
        if (option == name) return true;
    }
    return false;
}

bool isFlag(const std::string& option) {
    static const char* const flags[] = {"--play",  "--json",    "--clamp", "--verbose",
                                        "--quiet", "--no-dither"};
    for (const char* name : flags) {
        if (option == name) return true;
    }
    return false;
}

// Short forms of a few long options.
std::string longForm(const std::string& option) {
    if (option == "-o") return "--output-dir";
    if (option == "-j") return "--jobs";
    if (option == "-q") return "--quiet";
    return option;
}

ParsedArgs parse(const std::vector<std::string>& args) {
    ParsedArgs parsed;
    bool optionsEnded = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string arg = longForm(args[i]);
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            parsed.positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        const size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        if (name == "--normalize") {  // its value is optional, so only after '='
            parsed.options.emplace_back(name, equals == std::string::npos ? "" : arg.substr(equals + 1));
        } else if (isFlag(name)) {
            if (equals != std::string::npos) throw UsageError(name + " takes no value");
            parsed.options.emplace_back(name, "");
        } else if (takesValue(name)) {
            if (equals != std::string::npos) {
                parsed.options.emplace_back(name, arg.substr(equals + 1));
            } else if (i + 1 < args.size()) {
                parsed.options.emplace_back(name, args[++i]);
            } else {
                throw UsageError(name + " needs a value");
            }
        } else {
            throw UsageError("unknown option '" + name + "'");
        }
    }
    return parsed;
}

long parseInteger(const std::string& text, const std::string& what) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0) {
        throw UsageError(what + " must be a whole number, not '" + text + "'");
    }
    return value;
}

double parseNumber(const std::string& text, const std::string& what) {
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(value)) {
        throw UsageError(what + " must be a number, not '" + text + "'");
    }
    return value;
}

std::pair<std::string, std::string> splitAssignment(const std::string& text,
                                                    const std::string& option,
                                                    const char* form) {
    const size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0) {
        throw UsageError(option + " wants " + form + ", not '" + text + "'");
    }
    return {text.substr(0, equals), text.substr(equals + 1)};
}

// Parses SECONDS:VALUE pairs separated by commas.
Automation automation(const std::string& value) {
    const auto [name, points] = splitAssignment(value, "--automate", "NAME=SECONDS:VALUE,...");
    Automation parsed;
    parsed.name = name;
    size_t start = 0;
    while (start <= points.size()) {
        const size_t comma = std::min(points.find(',', start), points.size());
        const std::string point = points.substr(start, comma - start);
        const size_t colon = point.find(':');
        if (colon == std::string::npos || colon + 1 >= point.size()) {
            throw UsageError("--automate wants SECONDS:VALUE pairs, not '" + point + "'");
        }
        const double seconds = parseNumber(point.substr(0, colon), "an --automate time");
        if (seconds < 0.0 || (!parsed.points.empty() && seconds <= parsed.points.back().first)) {
            throw UsageError("--automate times must start at 0 or later and rise, not '" +
                             points + "'");
        }
        parsed.points.emplace_back(seconds, point.substr(colon + 1));
        start = comma + 1;
    }
    return parsed;
}

ParameterSetting textSetting(const std::string& value) {
    const auto [name, text] = splitAssignment(value, "--set", "NAME=TEXT");
    ParameterSetting setting;
    setting.kind = ParameterSetting::Kind::Text;
    setting.name = name;
    setting.text = text;
    return setting;
}

ParameterSetting normalizedSetting(const std::string& value) {
    const auto [indexText, valueText] = splitAssignment(value, "--set-normalized", "INDEX=VALUE");
    ParameterSetting setting;
    setting.kind = ParameterSetting::Kind::Normalized;
    const long index = parseInteger(indexText, "the --set-normalized index");
    if (index < 0 || index > INT32_MAX) {
        throw UsageError("the --set-normalized index must not be negative, not '" + indexText +
                         "'");
    }
    setting.index = static_cast<int32_t>(index);
    const double normalized = parseNumber(valueText, "the --set-normalized value");
    if (normalized < 0.0 || normalized > 1.0) {
        throw UsageError("the --set-normalized value must lie in [0, 1], not '" + valueText + "'");
    }
    setting.normalized = static_cast<float>(normalized);
    return setting;
}

void expectPositional(const ParsedArgs& parsed, size_t count, const char* form) {
    if (parsed.positional.size() != count) {
        throw UsageError(std::string("expected ") + form);
    }
}

int runInfo(const ParsedArgs& parsed, std::ostream& out, std::ostream& err) {
    expectPositional(parsed, 1, "'info PLUGIN.so [--json] [--program NUMBER|NAME]'");
    bool json = false;
    std::optional<std::string> program;
    for (const auto& [name, value] : parsed.options) {
        if (name == "--json") {
            json = true;
        } else if (name == "--program") {
            program = value;
        } else {
            throw UsageError(name + " is not an option of info");
        }
    }
    const std::string& path = parsed.positional[0];
    vsthost::Effect effect = loadPlugin(path);
    const PluginInfo info = describe(effect, path, err);
    if (json) {
        printJson(info, out);
    } else if (program) {
        printProgram(info, findProgram(info, *program), out);
    } else {
        printText(info, out);
    }
    return kExitSuccess;
}

double decibelsOption(const std::string& value, const std::string& option) {
    const double db = parseNumber(value, option);
    if (db < -kMaxDecibels || db > kMaxDecibels) {
        throw UsageError(option + " must lie between -" + std::to_string(int(kMaxDecibels)) +
                         " and " + std::to_string(int(kMaxDecibels)) + " dB, not " + value);
    }
    return db;
}

int runRender(const ParsedArgs& parsed, Streams& streams) {
    RenderOptions options;
    for (const auto& [name, value] : parsed.options) {
        if (name == "--program") {
            options.program = value;
        } else if (name == "--set") {
            options.settings.push_back(textSetting(value));
        } else if (name == "--set-normalized") {
            options.settings.push_back(normalizedSetting(value));
        } else if (name == "--automate") {
            options.automations.push_back(automation(value));
        } else if (name == "--clamp") {
            options.clamp = true;
        } else if (name == "--block") {
            const long block = parseInteger(value, "--block");
            if (block < 1 || block > kMaxBlockSize) {
                throw UsageError("--block must lie between 1 and " +
                                 std::to_string(kMaxBlockSize) + ", not " + value);
            }
            options.blockSize = static_cast<int32_t>(block);
        } else if (name == "--state-in") {
            options.stateIn = value;
        } else if (name == "--state-out") {
            options.stateOut = value;
        } else if (name == "--tempo") {
            options.tempo = parseNumber(value, "--tempo");
            if (options.tempo <= 0.0 || options.tempo > kMaxTempo) {
                throw UsageError("--tempo must be above 0 and at most 10000 BPM, not " + value);
            }
        } else if (name == "--play") {
            options.playing = true;
        } else if (name == "--sample-format") {
            options.sampleFormat = value;
        } else if (name == "--type") {
            if (value.empty() || value.find('/') != std::string::npos) {
                throw UsageError("--type wants an extension such as wav or flac, not '" + value + "'");
            }
            options.type = value;
        } else if (name == "--tail") {
            options.tailSeconds = parseNumber(value, "--tail");
            if (*options.tailSeconds < 0.0 || *options.tailSeconds > kMaxTailSeconds) {
                throw UsageError("--tail must lie between 0 and 3600 seconds, not " + value);
            }
        } else if (name == "--gain") {
            options.gainDb = decibelsOption(value, "--gain");
        } else if (name == "--normalize") {
            options.normalizeDbfs =
                value.empty() ? kDefaultNormalizeDbfs : decibelsOption(value, "--normalize");
        } else if (name == "--no-dither") {
            options.dither = false;
        } else if (name == "--output-dir") {
            options.outputDirectory = value;
        } else if (name == "--jobs") {
            const long jobs = parseInteger(value, "--jobs");
            if (jobs < 1 || jobs > kMaxJobs) {
                throw UsageError("--jobs must lie between 1 and " + std::to_string(kMaxJobs) +
                                 ", not " + value);
            }
            options.jobs = static_cast<int>(jobs);
        } else if (name == "--verbose") {
            options.verbose = true;
        } else if (name == "--quiet") {
            options.quiet = true;
        } else {
            throw UsageError(name + " is not an option of render");
        }
    }
    const auto& positional = parsed.positional;
    if (options.outputDirectory.empty()) {
        expectPositional(parsed, 3, "'render PLUGIN.so IN OUT [options]' (or IN... -o FOLDER)");
        options.inputs = {positional[1]};
        options.output = positional[2];
    } else {
        if (positional.size() < 2) {
            throw UsageError("expected 'render PLUGIN.so IN... -o FOLDER [options]'");
        }
        options.inputs.assign(positional.begin() + 1, positional.end());
        if (options.stateOut) throw UsageError("--state-out takes one input, not a batch");
    }
    options.plugin = positional[0];
    if (options.normalizeDbfs && options.gainDb != 0.0) {
        throw UsageError("--gain and --normalize both set the level; give one of them");
    }
    if (options.stateOut && *options.stateOut == options.output) {
        throw UsageError("--state-out must name another file than OUT");
    }
    render(options, streams);
    return kExitSuccess;
}

}  // namespace

const char* helpText() { return kHelp; }

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        bool errIsTerminal) {
    return run(args, std::cin, out, err, errIsTerminal);
}

int run(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
        std::ostream& err, bool errIsTerminal) {
    try {
        for (const std::string& arg : args) {
            if (arg == "--help" || arg == "-h") {
                out << kHelp;
                return kExitSuccess;
            }
            if (arg == "--version") {
                out << "vst2-render " << VST2_RENDER_VERSION << '\n';
                return kExitSuccess;
            }
            if (arg == "--") break;
        }
        if (args.empty()) throw UsageError("no command given");
        const ParsedArgs parsed = parse(args);
        Streams streams{in, out, err, errIsTerminal};
        if (args[0] == "info") return runInfo(parsed, out, err);
        if (args[0] == "render") return runRender(parsed, streams);
        throw UsageError("unknown command '" + args[0] + "'");
    } catch (const UsageError& error) {
        err << "vst2-render: " << error.what() << "\nRun 'vst2-render --help' for usage.\n";
        return kExitUsage;
    } catch (const std::exception& error) {
        err << "vst2-render: " << error.what() << '\n';
        return kExitFailure;
    }
}

}  // namespace vst2render
