/*
 * Reads the command line and runs one of three commands: info, render or list. run first answers
 * --help and --version wherever they appear before "--". It then picks the command from the first
 * word, and parse checks the remaining words against the kOptions table. Each OptionSpec's apply
 * function validates its value and stores it in a CommandLine. The command's run function then
 * checks the positional arguments and combinations of options before doing the work. A UsageError
 * becomes exit status kExitUsage with a hint to run --help; any other exception becomes
 * kExitFailure.
 */
#include "tools/vst2-render/cli.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <thread>

#include "host/vst2_host.h"
#include "tools/vst2-render/audio_file.h"
#include "tools/vst2-render/failure.h"
#include "tools/vst2-render/plugin_file.h"
#include "tools/vst2-render/plugin_info.h"
#include "tools/vst2-render/plugin_scan.h"
#include "tools/vst2-render/render.h"

namespace vst2render {

namespace {

// Largest --block: 2^20 = 1048576 samples per call.
constexpr long kMaxBlockSize = 1L << 20;
constexpr double kMaxTempo = 10000.0;
constexpr long kMinRate = 1000;  // below this no plug-in is made to run
constexpr long kMaxRate = 768000;
constexpr double kMaxTailSeconds = 3600.0;
constexpr double kMaxDecibels = 200.0;
constexpr double kDefaultNormalizeDbfs = -1.0;
// Upper bound of --jobs, for render batches and for plug-in scans alike.
constexpr long kMaxJobs = 256;
constexpr size_t kHelpColumn = 30;  // where an option's description starts
constexpr long kMaxScanSeconds = 3600;

// Plug-ins are asked what they are one per core at a time.
ScanOptions defaultScan() {
    ScanOptions scan;
    // hardware_concurrency may report 0; the clamp makes that 1 and caps many-core machines at 16.
    scan.jobs = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
    return scan;
}

long parseInteger(const std::string& text, const std::string& what) {
    char* end = nullptr;
    errno = 0;
    // strtol skips leading whitespace, so " 12" passes while "12a" fails on `end`. errno catches
    // values out of range for long.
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
    // isfinite rejects "inf" and "nan", which strtod accepts.
    if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(value)) {
        throw UsageError(what + " must be a number, not '" + text + "'");
    }
    return value;
}

// Only decides whether the next word belongs to --normalize: "-3" counts, so it is taken as the
// value rather than as an option. Range and finiteness are left to decibelsOption.
bool isNumber(const std::string& text) {
    char* end = nullptr;
    std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0';
}

std::pair<std::string, std::string> splitAssignment(const std::string& text,
                                                    const std::string& option, const char* form) {
    // Splits at the first '=', so the value may itself contain '='. An empty name ("=5") is
    // refused; an empty value ("Mix=") is let through.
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
    // The `<=` runs one more round after a trailing comma, and also for an empty list. That
    // round's empty point fails the colon check, so "X=0:1," and "X=" are both refused.
    while (start <= points.size()) {
        const size_t comma = std::min(points.find(',', start), points.size());
        const std::string point = points.substr(start, comma - start);
        const size_t colon = point.find(':');
        if (colon == std::string::npos || colon + 1 >= point.size()) {
            throw UsageError("--automate wants SECONDS:VALUE pairs, not '" + point + "'");
        }
        const double seconds = parseNumber(point.substr(0, colon), "an --automate time");
        // Times must rise strictly, so two points at the same second are refused.
        if (seconds < 0.0 || (!parsed.points.empty() && seconds <= parsed.points.back().first)) {
            throw UsageError("--automate times must start at 0 or later and rise, not '" + points +
                             "'");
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
    // long may be 64 bits; values beyond INT32_MAX are refused before the narrowing cast.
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

double decibelsOption(const std::string& value, const std::string& option) {
    const double db = parseNumber(value, option);
    if (db < -kMaxDecibels || db > kMaxDecibels) {
        // Printing int(kMaxDecibels) gives "200"; std::to_string of the double would give
        // "200.000000".
        throw UsageError(option + " must lie between -" + std::to_string(int(kMaxDecibels)) +
                         " and " + std::to_string(int(kMaxDecibels)) + " dB, not " + value);
    }
    return db;
}

// Both bounds are inclusive.
long integerBetween(const std::string& value, const char* option, long lowest, long highest) {
    const long number = parseInteger(value, option);
    if (number < lowest || number > highest) {
        throw UsageError(std::string(option) + " must lie between " + std::to_string(lowest) +
                         " and " + std::to_string(highest) + ", not " + value);
    }
    return number;
}

// ---------------------------------------------------------------- the options

// What the options of a command line fill in.
// Standard input is IN's: another file given as '-' would be read from a file
// of that name.
std::string namedFile(const char* option, const std::string& value) {
    // Only IN may come from standard input; this is called by each option that opens a named file.
    if (value == "-") {
        throw UsageError(std::string(option) +
                         " reads a named file; standard input ('-') can "
                         "only be IN");
    }
    return value;
}

// `scan` serves both finding PLUGIN and the list command. Its `limit` also becomes the render's
// stall limit in runRender.
struct CommandLine {
    RenderOptions render;
    bool json = false;
    ScanOptions scan = defaultScan();
};

// Bit flags, so an option's `commands` can name several commands at once.
enum Command : unsigned { kInfo = 1u << 0, kRender = 1u << 1, kList = 1u << 2 };

enum class Takes {
    Nothing,
    Value,           // --name VALUE or --name=VALUE
    OptionalNumber,  // --name, --name=NUMBER or --name NUMBER
};

// One row of the option table. `apply` both validates the value and stores it, and throws
// UsageError on a bad value.
struct OptionSpec {
    const char* name;
    const char* shortName;  // or nullptr
    Takes takes;
    const char* valueForm;  // as the help shows the value ("N", "FILE"); "" for none
    unsigned commands;
    const char* help;  // lines the help prints beside the option
    void (*apply)(CommandLine& line, const std::string& value);
};

// Every option of every command, in the order the help lists them. The parser,
// the help text and the check that an option belongs to its command read this.
// clang-format off
const OptionSpec kOptions[] = {
    {"--json", nullptr, Takes::Nothing, "", kInfo | kList,
     "print it all as JSON (info: every program's values too)",
     [](CommandLine& l, const std::string&) { l.json = true; }},
    {"--program", nullptr, Takes::Value, "NUMBER|NAME", kInfo | kRender,
     "choose a program by number or name (info: its values)",
     [](CommandLine& l, const std::string& v) { l.render.program = v; }},
    {"--set", nullptr, Takes::Value, "NAME=VALUE", kRender,
     "set a parameter in its own unit ('Mix=30',\n"
     "'Manual=0.5 kHz', 'LFO Waveform=sine'); a value\n"
     "outside the range, an unknown unit or choice, or a\n"
     "unit of another kind is an error; nan is refused,\n"
     "and -inf only where the range reaches it",
     [](CommandLine& l, const std::string& v) { l.render.settings.push_back(textSetting(v)); }},
    {"--set-normalized", nullptr, Takes::Value, "INDEX=VALUE", kRender,
     "set parameter INDEX to VALUE in [0, 1]\n"
     "(--set and --set-normalized repeat; they apply in\n"
     "the order given)",
     [](CommandLine& l, const std::string& v) { l.render.settings.push_back(normalizedSetting(v)); }},
    {"--clamp", nullptr, Takes::Nothing, "", kRender,
     "bring values outside the range inside, with a\n"
     "warning, instead of stopping",
     [](CommandLine& l, const std::string&) { l.render.clamp = true; }},
    {"--automate", nullptr, Takes::Value, "NAME=S:V,S:V...", kRender,
     "move a parameter over time: at S seconds it is V,\n"
     "linear in between (choices switch at each point);\n"
     "applied every 64 samples, whatever --block is",
     [](CommandLine& l, const std::string& v) { l.render.automations.push_back(automation(v)); }},
    {"--state-in", nullptr, Takes::Value, "FILE", kRender,
     "load the plug-in's state from FILE: a VST 2.x\n"
     "program (.fxp) or bank (.fxb), else a raw chunk",
     [](CommandLine& l, const std::string& v) { l.render.stateIn = namedFile("--state-in", v); }},
    {"--state-out", nullptr, Takes::Value, "FILE", kRender,
     "save the plug-in's state to FILE afterwards: .fxp\n"
     "a program, .fxb a bank (chunk or values, as the\n"
     "plug-in keeps it), any other name the raw chunk\n"
     "(a program of values for a plug-in without one)",
     [](CommandLine& l, const std::string& v) { l.render.stateOut = v; }},
    {"--block", nullptr, Takes::Value, "N", kRender,
     "samples per processing call (default 512)",
     [](CommandLine& l, const std::string& v) {
         // The upper bound is kMaxBlockSize, which fits int32_t.
         l.render.blockSize = static_cast<int32_t>(integerBetween(v, "--block", 1, kMaxBlockSize));
     }},
    {"--tempo", nullptr, Takes::Value, "BPM", kRender,
     "host tempo reported to the plug-in (default 120)",
     [](CommandLine& l, const std::string& v) {
         l.render.tempo = parseNumber(v, "--tempo");
         if (l.render.tempo <= 0.0 || l.render.tempo > kMaxTempo) {
             throw UsageError("--tempo must be above 0 and at most 10000 BPM, not " + v);
         }
     }},
    {"--play", nullptr, Takes::Nothing, "", kRender,
     "transport running from the start of IN\n"
     "(default: stopped at the start)",
     [](CommandLine& l, const std::string&) { l.render.playing = true; }},
    {"--tail", nullptr, Takes::Value, "SECONDS", kRender,
     "go on processing silence after IN ends; 0 keeps\n"
     "IN's length. Default: the tail length the plug-in\n"
     "reports, else until the output stays below\n"
     "-100 dBFS for 0.5 s (at most 30 s)",
     [](CommandLine& l, const std::string& v) {
         l.render.tailSeconds = parseNumber(v, "--tail");
         // The optional was just set on the line above, so dereferencing it is valid here.
         if (*l.render.tailSeconds < 0.0 || *l.render.tailSeconds > kMaxTailSeconds) {
             throw UsageError("--tail must lie between 0 and 3600 seconds, not " + v);
         }
     }},
    {"--no-latency-compensation", nullptr, Takes::Nothing, "", kRender,
     "keep the plug-in's delay: by default the output\n"
     "is moved back by the latency the plug-in reports,\n"
     "so that it lines up with IN to the sample",
     [](CommandLine& l, const std::string&) { l.render.latencyCompensation = false; }},
    {"--gain", nullptr, Takes::Value, "DB", kRender,
     "scale the output",
     [](CommandLine& l, const std::string& v) { l.render.gainDb = decibelsOption(v, "--gain"); }},
    {"--normalize", nullptr, Takes::OptionalNumber, "[=DBFS]", kRender,
     "scale the output so that its peak is DBFS\n"
     "(default -1), in a second pass over the output\n"
     "kept in TMPDIR; '--normalize -3' works too",
     [](CommandLine& l, const std::string& v) {
         // An empty value means --normalize came bare or as "--normalize=", and both give -1 dBFS.
         l.render.normalizeDbfs = v.empty() ? kDefaultNormalizeDbfs : decibelsOption(v, "--normalize");
     }},
    {"--no-dither", nullptr, Takes::Nothing, "", kRender,
     "round to 16 or 24 bits without TPDF dither\n"
     "(dither is on by default for integer formats)",
     [](CommandLine& l, const std::string&) { l.render.dither = false; }},
    {"--sample-format", nullptr, Takes::Value, "FORMAT", kRender,
     "OUT's samples: pcm8, pcm16, pcm24, pcm32, float,\n"
     "double, vorbis or opus (default: IN's when OUT's\n"
     "format holds it, else one that it holds)",
     [](CommandLine& l, const std::string& v) { l.render.sampleFormat = v; }},
    {"--type", nullptr, Takes::Value, "EXTENSION", kRender,
     "OUT's format by extension, whatever OUT is called",
     [](CommandLine& l, const std::string& v) {
         // A '/' is refused since the value is an extension, not a path.
         if (v.empty() || v.find('/') != std::string::npos) {
             throw UsageError("--type wants an extension such as wav or flac, not '" + v + "'");
         }
         l.render.type = v;
     }},
    {"--no-split", nullptr, Takes::Nothing, "", kRender,
     "refuse a stereo IN for a mono plug-in instead of\n"
     "running one instance per channel",
     [](CommandLine& l, const std::string&) { l.render.splitChannels = false; }},
    {"--sidechain", nullptr, Takes::Value, "FILE", kRender,
     "feed the plug-in's inputs beyond the first two\n"
     "from FILE (default: silence)",
     [](CommandLine& l, const std::string& v) { l.render.sidechain = namedFile("--sidechain", v); }},
    {"--all-outputs", nullptr, Takes::Nothing, "", kRender,
     "write every output of the plug-in, not only the\n"
     "first two",
     [](CommandLine& l, const std::string&) { l.render.allOutputs = true; }},
    {"--raw-input", nullptr, Takes::Value, "RATE:CHANNELS:FORMAT", kRender,
     "read IN as headerless little-endian samples,\n"
     "e.g. 48000:2:float or 44100:1:pcm16",
     [](CommandLine& l, const std::string& v) {
         // The parsed layout is thrown away; only the text is stored, but a malformed one already
         // fails here, as a usage error.
         rawLayout(v);  // checked now, as a command-line error
         l.render.rawInput = v;
     }},
    {"--midi", nullptr, Takes::Value, "FILE", kRender,
     "play a Standard MIDI File (format 0 or 1) into the\n"
     "plug-in, its tempo map driving the host's time;\n"
     "an instrument takes 'render PLUGIN OUT --midi FILE'",
     [](CommandLine& l, const std::string& v) { l.render.midi = namedFile("--midi", v); }},
    {"--rate", nullptr, Takes::Value, "HZ", kRender,
     "sample rate of a render from MIDI alone\n"
     "(default 48000; with IN, IN's rate is used)",
     [](CommandLine& l, const std::string& v) {
         l.render.sampleRate = static_cast<int>(integerBetween(v, "--rate", kMinRate, kMaxRate));
     }},
    {"--output-dir", "-o", Takes::Value, "FOLDER", kRender,
     "render every IN into FOLDER (made when missing)",
     [](CommandLine& l, const std::string& v) { l.render.outputDirectory = v; }},
    {"--jobs", "-j", Takes::Value, "N", kRender | kList,
     "render: files rendered at a time with -o\n"
     "(default 1); list: plug-ins asked at a time\n"
     "(default: one per processor core)",
     [](CommandLine& l, const std::string& v) {
         // One -j sets both counts, so a render's -j N also asks plug-ins N at a time while PLUGIN
         // is found.
         l.render.jobs = static_cast<int>(integerBetween(v, "--jobs", 1, kMaxJobs));
         l.scan.jobs = l.render.jobs;
     }},
    {"--timeout", nullptr, Takes::Value, "SECONDS", kInfo | kRender | kList,
     "give up on a plug-in that takes longer to load,\n"
     "and on a file of a batch whose render makes no\n"
     "progress for that long (default 30)",
     [](CommandLine& l, const std::string& v) {
         l.scan.limit = std::chrono::seconds(integerBetween(v, "--timeout", 1, kMaxScanSeconds));
     }},
    {"--force", "-f", Takes::Nothing, "", kRender,
     "replace read-only outputs too (writable ones are\n"
     "always replaced, as cp does)",
     [](CommandLine& l, const std::string&) { l.render.force = true; }},
    {"--no-clobber", "-n", Takes::Nothing, "", kRender,
     "keep existing outputs and skip their files (to\n"
     "finish an interrupted batch)",
     [](CommandLine& l, const std::string&) { l.render.noClobber = true; }},
    {"--verbose", nullptr, Takes::Nothing, "", kRender,
     "print every parameter's value as processing starts",
     [](CommandLine& l, const std::string&) { l.render.verbose = true; }},
    {"--quiet", "-q", Takes::Nothing, "", kRender,
     "no summary line and no progress bar",
     [](CommandLine& l, const std::string&) { l.render.quiet = true; }},
};
// clang-format on

const OptionSpec* findOption(const std::string& name) {
    // Matches only the part before any '=', against both long and short names; the first row that
    // matches wins.
    for (const OptionSpec& option : kOptions) {
        if (name == option.name || (option.shortName != nullptr && name == option.shortName)) {
            return &option;
        }
    }
    return nullptr;
}

// "-o, --output-dir FOLDER", "--normalize[=DBFS]", "--block N"
std::string optionForm(const OptionSpec& option) {
    std::string form = option.shortName != nullptr ? std::string(option.shortName) + ", " : "";
    form += option.name;
    if (*option.valueForm != '\0') {
        // An optional value is shown attached ("--normalize[=DBFS]"); other values are shown after
        // a space ("--block N").
        form += option.takes == Takes::OptionalNumber ? "" : " ";
        form += option.valueForm;
    }
    return form;
}

void listOptions(unsigned command, std::string& text) {
    for (const OptionSpec& option : kOptions) {
        if ((option.commands & command) == 0) continue;
        std::string line = "  " + optionForm(option);
        const char* help = option.help;
        // Options whose form leaves fewer than two spaces before kHelpColumn get a line of their
        // own. "  --set-normalized INDEX=VALUE" is 30 characters, so its help starts on the next
        // line.
        if (line.size() + 2 > kHelpColumn) {
            text += line + '\n';
            line.clear();
        }
        while (*help != '\0') {
            const char* end = std::strchr(help, '\n');
            const size_t length =
                end != nullptr ? static_cast<size_t>(end - help) : std::strlen(help);
            // resize pads the form, or an empty continuation line, with spaces up to column 30.
            line.resize(kHelpColumn, ' ');
            text += line + std::string(help, length) + '\n';
            line.clear();
            // Skips past the newline as well, except after the last line, which has none.
            help += length + (end != nullptr ? 1 : 0);
        }
    }
}

constexpr const char* kHelpList =
    "list    finds the VST 2.x plug-ins (.so files, subfolders included) in\n"
    "        each FOLDER, else in the folders of VST_PATH (separated by ':')\n"
    "        and then ~/.vst, ~/.lxvst, /usr/lib/vst, /usr/local/lib/vst and\n"
    "        /usr/lib/lxvst, and shows each one's name, vendor, inputs and\n"
    "        outputs, category and file. Each file is loaded in a process of\n"
    "        its own, so one that crashes or hangs is listed under 'Not\n"
    "        loaded' with the reason, as are libraries of other formats.\n"
    "\n";

constexpr const char* kHelpClosing =
    "\n"
    "The plug-in is set up as a host does it: open, sample rate, block size,\n"
    "resume, then the state, the program and the parameter settings in the order\n"
    "given, then processing. A progress bar is shown on standard error when it is\n"
    "a terminal and IN is longer than a few seconds.\n"
    "\n"
    "Exit status: 0 on success, 1 when an input, the plug-in or an output fails,\n"
    "2 for a bad command line.\n";

const std::string& helpString() {
    // Built on the first call only. Being a static local, it lives for the whole run, so
    // helpText's c_str pointer stays valid.
    static const std::string text = [] {
        std::string help =
            "Usage:\n"
            "  vst2-render info PLUGIN [--json] [--program NUMBER|NAME]\n"
            "  vst2-render render PLUGIN IN OUT [options]\n"
            "  vst2-render render PLUGIN OUT --midi FILE [options]\n"
            "  vst2-render render PLUGIN IN... -o FOLDER [-j N] [options]\n"
            "  vst2-render list [FOLDER...] [--json] [-j N] [--timeout SECONDS]\n"
            "  vst2-render --help | --version\n"
            "\n"
            "PLUGIN is a VST 2.x library (a path, or a name ending in .so), or the\n"
            "name of a plug-in as 'list' shows it ('Kelvo Phaser', any case) or its\n"
            "file name without .so, found in the folders 'list' searches: the first\n"
            "folder that has it wins; a name two plug-ins of that folder share is\n"
            "refused with both listed.\n"
            "\n"
            "info    prints the plug-in's name, vendor, version, unique ID, inputs and\n"
            "        outputs, latency once running, each parameter (index, name, value,\n"
            "        range with its unit, default, the valid choices of a choice\n"
            "        parameter, normalised value), the programs, and its answers to the\n"
            "        common capability questions.\n"
            "\n"
            "render  runs IN (any file libsndfile reads: WAV, FLAC, AIFF, Ogg, MP3, ...)\n"
            "        through the plug-in at IN's sample rate and writes OUT in the format\n"
            "        its extension names (.wav, .flac, .aiff, .ogg, .opus, .mp3, ...),\n"
            "        keeping IN's sample format when OUT's format can hold it. A mono IN\n"
            "        feeds the plug-in's first two inputs; files with more than two\n"
            "        channels are refused. A mono plug-in renders a stereo IN with one\n"
            "        instance per channel. OUT has as many channels as the plug-in has\n"
            "        outputs, at most two unless --all-outputs. The output lines up with\n"
            "        IN to the sample: the plug-in's latency is rendered and dropped.\n"
            "        No output may be one of the inputs (checked by file identity, so\n"
            "        links count too). OUT is written under a temporary name and appears\n"
            "        only when the whole render succeeded; the temporary file is removed\n"
            "        when the run is stopped by Ctrl-C, SIGTERM or SIGHUP (exit status\n"
            "        130, 143, 129). An OUT that is a symbolic link is written through.\n"
            "        IN and OUT may be '-': standard input and output, read and written\n"
            "        as streams (WAV unless --type; pipes take WAV, AU, FLAC, Ogg or raw out\n"
            "        and WAV, AU, AIFF, W64, Ogg in).\n"
            "        With -o, every IN is rendered into FOLDER under its own name, by a\n"
            "        fresh plug-in instance each; -j N renders N files at a time.\n"
            "        --midi FILE plays a MIDI file into the plug-in at the sample its\n"
            "        tempo map gives each event, and the host's time follows the map.\n"
            "        An instrument needs no IN: OUT lasts as long as the MIDI file plus\n"
            "        the tail, at --rate (default 48000 Hz), in 32-bit float where OUT's\n"
            "        format holds it. An effect that takes MIDI gets IN and the MIDI.\n"
            "        After each render one line on standard error gives the peak level,\n"
            "        the samples clipped (integer formats), non-finite samples, and the\n"
            "        speed.\n"
            "\n";
        help += std::string(kHelpList) + "Info options:\n";
        listOptions(kInfo, help);
        help += "\nList options:\n";
        listOptions(kList, help);
        help += "\nRender options:\n";
        listOptions(kRender, help);
        return help + kHelpClosing;
    }();
    return text;
}

struct ParsedArgs {
    std::vector<std::string> positional;
    CommandLine line;
};

ParsedArgs parse(const std::vector<std::string>& args, Command command, const char* commandName) {
    ParsedArgs parsed;
    bool optionsEnded = false;
    // Starts at 1 because args[0] is the command word.
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" is positional, as it names standard input or output.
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
        const OptionSpec* option = findOption(name);
        if (option == nullptr) throw UsageError("unknown option '" + name + "'");
        if ((option->commands & command) == 0) {
            throw UsageError(std::string(option->name) + " is not an option of " + commandName);
        }
        std::string value;
        const bool attached = equals != std::string::npos;
        switch (option->takes) {
            case Takes::Nothing:
                if (attached) throw UsageError(std::string(option->name) + " takes no value");
                break;
            case Takes::Value:
                if (attached) {
                    value = arg.substr(equals + 1);
                } else if (i + 1 < args.size()) {
                    value = args[++i];
                } else {
                    throw UsageError(std::string(option->name) + " needs a value");
                }
                break;
            case Takes::OptionalNumber:
                if (attached) {
                    value = arg.substr(equals + 1);
                } else if (i + 1 < args.size() && isNumber(args[i + 1])) {
                    value = args[++i];
                }
                break;
        }
        // Options apply in command-line order: a repeated scalar option keeps its last value,
        // while --set, --set-normalized and --automate accumulate.
        option->apply(parsed.line, value);
    }
    return parsed;
}

void expectPositional(const ParsedArgs& parsed, size_t count, const char* form) {
    if (parsed.positional.size() != count) {
        throw UsageError(std::string("expected ") + form);
    }
}

int runInfo(const ParsedArgs& parsed, std::ostream& out, std::ostream& err) {
    expectPositional(parsed, 1, "'info PLUGIN [--json] [--program NUMBER|NAME]'");
    const std::string path = findPlugin(parsed.positional[0], parsed.line.scan);
    const SurveyReport survey = runSurvey(path);
    vsthost::Effect effect = loadPlugin(path);
    PluginInfo info;
    try {
        info = describe(effect, path, survey, err);
    } catch (const Failure&) {
        throw;
    } catch (const std::exception& error) {
        throw Failure("'" + path + "' failed while it was described: " + errorText(error));
    }
    // --json takes precedence, so --program narrows only the text output.
    if (parsed.line.json) {
        printJson(info, out);
    } else if (parsed.line.render.program) {
        printProgram(info, findProgram(info, *parsed.line.render.program), out);
    } else {
        printText(info, out);
    }
    return kExitSuccess;
}

int runRender(const ParsedArgs& parsed, Streams& streams) {
    RenderOptions options = parsed.line.render;
    const auto& positional = parsed.positional;
    // The MIDI-only form: no -o, --midi given and two positionals (PLUGIN OUT). With three
    // positionals and --midi, the ordinary form applies, and IN is fed along with the MIDI.
    if (options.outputDirectory.empty() && options.midi && positional.size() == 2) {
        // An input with an empty name stands for no audio. The --rate check below relies on this.
        options.inputs = {""};  // no audio: the MIDI file sets the length
        options.output = positional[1];
        if (!options.sampleRate) options.sampleRate = kDefaultMidiRate;
    } else if (options.outputDirectory.empty()) {
        expectPositional(parsed, 3, "'render PLUGIN IN OUT [options]' (or IN... -o FOLDER)");
        options.inputs = {positional[1]};
        options.output = positional[2];
    } else {
        if (positional.size() < 2) {
            throw UsageError("expected 'render PLUGIN IN... -o FOLDER [options]'");
        }
        options.inputs.assign(positional.begin() + 1, positional.end());
        if (options.stateOut) throw UsageError("--state-out takes one input, not a batch");
    }
    // In a batch only the first IN is looked at, but every batch IN is a named file.
    if (options.sampleRate && !options.inputs.front().empty()) {
        throw UsageError("--rate sets the rate of a render from MIDI alone; IN has its own rate");
    }
    // The plug-in is looked up before the option conflicts below are checked.
    options.plugin = findPlugin(positional[0], parsed.line.scan);
    options.stallLimit = parsed.line.scan.limit;
    if (options.force && options.noClobber) {
        throw UsageError("--force and --no-clobber contradict each other; give one of them");
    }
    if (options.normalizeDbfs && options.gainDb != 0.0) {
        throw UsageError("--gain and --normalize both set the level; give one of them");
    }
    // Only the spelling is compared: two different names for the same file pass this check.
    if (options.stateOut && *options.stateOut == options.output) {
        throw UsageError("--state-out must name another file than OUT");
    }
    render(options, streams);
    return kExitSuccess;
}

int runList(const ParsedArgs& parsed, std::ostream& out) {
    const std::vector<std::string> folders =
        parsed.positional.empty() ? searchFolders() : parsed.positional;
    std::vector<std::string> files;
    // Files are gathered folder by folder, in the order the folders were searched.
    for (const auto& inFolder : libraryFiles(folders)) {
        files.insert(files.end(), inFolder.begin(), inFolder.end());
    }
    const std::vector<FoundPlugin> found = scanFiles(files, parsed.line.scan);
    if (parsed.line.json) {
        printPluginListJson(found, out);
    } else {
        std::string searched;
        for (const std::string& folder : folders)
            searched += (searched.empty() ? "" : ", ") + folder;
        out << "Searched: " << searched << "\n\n";
        printPluginList(found, out);
    }
    return kExitSuccess;
}

}  // namespace

const char* helpText() { return helpString().c_str(); }

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        bool errIsTerminal) {
    // Reads from std::cin for standard input.
    return run(args, std::cin, out, err, errIsTerminal);
}

int run(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
        std::ostream& err, bool errIsTerminal) {
    try {
        // The scan stops at "--", so a "--help" after it is a positional argument, not a request
        // for help.
        for (const std::string& arg : args) {
            if (arg == "--help" || arg == "-h") {
                out << helpString();
                return kExitSuccess;
            }
            if (arg == "--version") {
                out << "vst2-render " << VST2_RENDER_VERSION << '\n';
                return kExitSuccess;
            }
            if (arg == "--") break;
        }
        if (args.empty()) throw UsageError("no command given");
        Streams streams{in, out, err, errIsTerminal};
        if (args[0] == "info") return runInfo(parse(args, kInfo, "info"), out, err);
        if (args[0] == "render") return runRender(parse(args, kRender, "render"), streams);
        if (args[0] == "list") return runList(parse(args, kList, "list"), out);
        throw UsageError("unknown command '" + args[0] + "'");
    } catch (const UsageError& error) {
        err << "vst2-render: " << error.what() << "\nRun 'vst2-render --help' for usage.\n";
        return kExitUsage;
    } catch (const std::exception& error) {
        err << "vst2-render: " << errorText(error) << '\n';
        return kExitFailure;
    }
}

}  // namespace vst2render
