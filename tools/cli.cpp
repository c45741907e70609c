/*
 * Runs vst2-render's command line. run looks for a help request, then parse splits the words after
 * the command into positionals and an ordered list of (name, value) options. The command word then
 * picks runInfo or runRender, which check their positionals and options. runInfo prints a
 * PluginInfo as text or JSON; runRender turns the options into RenderOptions for render. A
 * UsageError exits with kExitUsage and a hint to use --help; any other exception exits with
 * kExitFailure.
 */
#include "tools/cli.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <map>
#include <optional>

#include "host/vst2_host.h"
#include "tools/failure.h"
#include "tools/plugin_info.h"
#include "tools/render.h"

namespace vst2render {

namespace {

// 1 << 20 = 1048576 frames, the upper limit for --block, which also keeps the value inside
// int32_t.
constexpr long kMaxBlockSize = 1L << 20;
// The --tempo error message spells 10000 out, so that text must change along with this constant.
constexpr double kMaxTempo = 10000.0;

// Printed by run and helpText. The option list must match what takesValue, isFlag and runRender
// accept.
const char kHelp[] =
    "Usage:\n"
    "  vst2-render info PLUGIN.so [--json]\n"
    "  vst2-render render PLUGIN.so IN OUT [options]\n"
    "  vst2-render --help\n"
    "\n"
    "info    prints the plug-in's name, vendor, version, unique ID, inputs and\n"
    "        outputs, each parameter (index, name, unit, display text, normalised\n"
    "        value), the programs by number and name, and its answers to the\n"
    "        common capability questions. --json prints the same as JSON.\n"
    "\n"
    "render  runs IN (any file libsndfile reads: WAV, FLAC, AIFF, Ogg, ...) through\n"
    "        the plug-in at IN's sample rate and writes OUT in the format its\n"
    "        extension names (.wav, .flac, .aiff, .ogg, ...), keeping IN's sample\n"
    "        format when OUT's format can hold it. A mono IN feeds every plug-in\n"
    "        input; files with more than two channels are refused. OUT has as many\n"
    "        channels as the plug-in has outputs, at most two. OUT is written under\n"
    "        a temporary name and appears only when the whole render succeeded.\n"
    "\n"
    "Render options:\n"
    "  --program NUMBER|NAME       select one of the plug-in's programs\n"
    "  --set NAME=TEXT             set the parameter called NAME from TEXT, as typed\n"
    "                              into a host (for example --set 'Mix=30')\n"
    "  --set-normalized INDEX=VALUE\n"
    "                              set parameter INDEX to VALUE in [0, 1]\n"
    "                              (--set and --set-normalized repeat; they apply in\n"
    "                              the order given)\n"
    "  --state-in FILE             load the plug-in's state chunk from FILE\n"
    "  --state-out FILE            save the plug-in's state chunk to FILE afterwards\n"
    "  --block N                   samples per processing call (default 512)\n"
    "  --tempo BPM                 host tempo reported to the plug-in (default 120)\n"
    "  --play                      transport running from the start of IN\n"
    "                              (default: stopped at the start)\n"
    "  --sample-format FORMAT      OUT's samples: pcm8, pcm16, pcm24, pcm32, float,\n"
    "                              double, vorbis or opus (default: as IN)\n"
    "\n"
    "The plug-in is set up as a host does it: sample rate, block size, resume,\n"
    "then the program, the parameter settings and the state, then processing.\n"
    "A progress bar is shown on standard error when it is a terminal and IN is\n"
    "longer than a few seconds.\n"
    "\n"
    "Exit status: 0 on success, 1 when an input, the plug-in or an output fails,\n"
    "2 for a bad command line.\n";

struct ParsedArgs {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options;  // in order; flags have ""
};

// An option listed here but not handled in runRender parses, then fails with "is not an option of
// render".
bool takesValue(const std::string& option) {
    static const char* const withValue[] = {"--program", "--set", "--set-normalized",
                                            "--block", "--state-in", "--state-out",
                                            "--tempo", "--sample-format"};
    for (const char* name : withValue) {
        if (option == name) return true;
    }
    return false;
}

// The parser takes both flags for either command; each command refuses the ones it does not use.
bool isFlag(const std::string& option) { return option == "--play" || option == "--json"; }

// Starts at index 1, so the command word is never positional. Single-dash words are positional,
// "--" ends option parsing, and values come as "--name=value" or as the next word, even if that
// word starts with "--". Example: {"render","p.so","--block=256","in.wav","--","--x.wav"} gives
// positionals p.so, in.wav, --x.wav and the option (--block, 256).
ParsedArgs parse(const std::vector<std::string>& args) {
    ParsedArgs parsed;
    bool optionsEnded = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            parsed.positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // Without '=', substr(0, npos) makes the whole word the name.
        const size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        if (isFlag(name)) {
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

// strtol in base 10 accepts leading spaces and a sign. An empty string, trailing characters or an
// out-of-range value (errno ERANGE) is refused.
long parseInteger(const std::string& text, const std::string& what) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0) {
        throw UsageError(what + " must be a whole number, not '" + text + "'");
    }
    return value;
}

// std::isfinite also refuses "inf" and "nan", which strtod accepts; "1e999" fails through ERANGE.
double parseNumber(const std::string& text, const std::string& what) {
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(value)) {
        throw UsageError(what + " must be a number, not '" + text + "'");
    }
    return value;
}

// Splits at the first '=', so "Mix=a=b" gives the name "Mix" and the text "a=b". An empty name is
// refused, but an empty value is allowed.
std::pair<std::string, std::string> splitAssignment(const std::string& text,
                                                    const std::string& option,
                                                    const char* form) {
    const size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0) {
        throw UsageError(option + " wants " + form + ", not '" + text + "'");
    }
    return {text.substr(0, equals), text.substr(equals + 1)};
}

ParameterSetting textSetting(const std::string& value) {
    const auto [name, text] = splitAssignment(value, "--set", "NAME=TEXT");
    ParameterSetting setting;
    setting.kind = ParameterSetting::Kind::Text;
    setting.name = name;
    setting.text = text;
    return setting;
}

// The index is kept within int32_t before narrowing. The value is checked in double against [0, 1]
// and then narrowed to float.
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

// Needs exactly one positional; --json may repeat, and any other option is refused.
int runInfo(const ParsedArgs& parsed, std::ostream& out) {
    expectPositional(parsed, 1, "'info PLUGIN.so [--json]'");
    bool json = false;
    for (const auto& [name, value] : parsed.options) {
        if (name != "--json") throw UsageError(name + " is not an option of info");
        json = true;
    }
    const std::string& path = parsed.positional[0];
    vsthost::Effect effect = vsthost::Effect::load(path);
    const PluginInfo info = describe(effect, path);
    if (json) {
        printJson(info, out);
    } else {
        printText(info, out);
    }
    return kExitSuccess;
}

// Options apply in command-line order: a later --block, --tempo or --state-in replaces an earlier
// one, while --set and --set-normalized accumulate in order.
int runRender(const ParsedArgs& parsed, std::ostream& err, bool errIsTerminal) {
    expectPositional(parsed, 3, "'render PLUGIN.so IN OUT [options]'");
    RenderOptions options;
    options.plugin = parsed.positional[0];
    options.input = parsed.positional[1];
    options.output = parsed.positional[2];
    for (const auto& [name, value] : parsed.options) {
        if (name == "--program") {
            options.program = value;
        } else if (name == "--set") {
            options.settings.push_back(textSetting(value));
        } else if (name == "--set-normalized") {
            options.settings.push_back(normalizedSetting(value));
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
        } else {
            throw UsageError(name + " is not an option of render");
        }
    }
    // The comparison is on the strings, so two spellings of the same path are not caught here.
    if (options.stateOut && *options.stateOut == options.output) {
        throw UsageError("--state-out must name another file than OUT");
    }
    render(options, err, errIsTerminal);
    return kExitSuccess;
}

}  // namespace

const char* helpText() { return kHelp; }

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        bool errIsTerminal) {
    try {
        // The help scan runs before parsing, so --help or -h anywhere before "--" wins even when
        // other words are bad. After "--" it is an ordinary word.
        for (const std::string& arg : args) {
            if (arg == "--help" || arg == "-h") {
                out << kHelp;
                return kExitSuccess;
            }
            if (arg == "--") break;
        }
        // Checked before parse and before reading args[0], the command word.
        if (args.empty()) throw UsageError("no command given");
        const ParsedArgs parsed = parse(args);
        if (args[0] == "info") return runInfo(parsed, out);
        if (args[0] == "render") return runRender(parsed, err, errIsTerminal);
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
