/*
 * Builds the three Turtle texts of the LV2 bundle as strings, from a Plugin's info, parameters and
 * programs. lv2BundleText is the one entry point that assembles them. It takes every port index
 * from lv2PortLayout and writes one description per parameter, audio channel and extra port with
 * the small builders here. It declares each factory program both in the manifest and in the
 * presets text. presetUris and programsOf walk the programs in the same order, so the k-th preset
 * URI pairs with the k-th program. Each text begins with the same prefix block, so each file
 * parses on its own.
 */
#include "framework/lv2/turtle.h"

#include <lv2/midi/midi.h>

#include <algorithm>
#include <charconv>
#include <set>
#include <stdexcept>

#include "framework/lv2/identity.h"
#include "framework/plugin.h"

namespace mpc {
namespace {

// Each of the three files opens with this whole block, so every prefix used below is declared in
// whichever file a line ends up in.
const char* const kPrefixes =
    "@prefix atom:  <http://lv2plug.in/ns/ext/atom#> .\n"
    "@prefix doap:  <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf:  <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix opts:  <http://lv2plug.in/ns/ext/options#> .\n"
    "@prefix pg:    <http://lv2plug.in/ns/ext/port-groups#> .\n"
    "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
    "@prefix time:  <http://lv2plug.in/ns/ext/time#> .\n"
    "@prefix ui:    <http://lv2plug.in/ns/extensions/ui#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix urid:  <http://lv2plug.in/ns/ext/urid#> .\n\n";

// The shortest text that reads back as the same 32-bit float, always with a
// decimal point or an exponent, so that Turtle takes it as a number of the
// float family rather than an integer.
std::string number(float value) {
    // std::to_chars with no format gives the shortest round-trip form of a float, which fits well
    // within 32 chars.
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    std::string s(text, result.ptr);
    // to_chars writes 3.0f as "3", which would read as an integer, so it becomes "3.0"; 0.5f
    // already has a point and stays "0.5".
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

// Wraps text in a Turtle short string literal. It escapes the quote, the backslash, newline,
// carriage return and tab, and passes every other byte, including UTF-8, through unchanged.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    return out + "\"";
}

// An IRI reference: the text is put between angle brackets without any escaping.
std::string uri(const std::string& text) { return "<" + text + ">"; }

// LV2 symbols are C identifiers: not empty, only ASCII letters, digits and underscore, and not
// starting with a digit. For example, "mix_1" passes, while "1mix" and "dry-wet" fail.
bool validSymbol(const std::string& key) {
    if (key.empty() || (key[0] >= '0' && key[0] <= '9')) return false;
    return std::all_of(key.begin(), key.end(), [](char c) {
        return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               (c >= '0' && c <= '9');
    });
}

// The unit vocabulary that LV2 hosts know, for the labels the effect uses.
const char* unitFor(const std::string& label) {
    struct Unit {
        const char* label;
        const char* uri;
    };
    // clang-format off
    static const Unit kUnits[] = {{"%", "units:pc"}, {"Hz", "units:hz"}, {"kHz", "units:khz"},
                                  {"dB", "units:db"}, {"ms", "units:ms"}, {"s", "units:s"},
                                  {"bpm", "units:bpm"}, {"cent", "units:cent"}};
    // clang-format on
    for (const Unit& unit : kUnits)
        if (label == unit.label) return unit.uri;
    // Labels are matched exactly and case-sensitively, so "HZ" is unknown. An unknown label gives
    // null, and the port then gets no units:unit line.
    return nullptr;
}

// One scale point per choice, its index the value.
std::string scalePoints(const Parameter& p) {
    // A parameter without choices gets no scale points, so the empty string leaves the port
    // description unchanged.
    if (p.choices.empty()) return std::string();
    // The leading " ;" ends the previous property, because callers append this directly after
    // their last line.
    std::string s = " ;\n        lv2:scalePoint ";
    for (size_t c = 0; c < p.choices.size(); ++c) {
        if (c > 0) s += " , ";
        // Values count from 0, so choices {"Off", "Slow", "Fast"} get rdf:value 0, 1 and 2, the
        // integer values the port carries.
        s += "[ rdfs:label " + quoted(p.choices[c]) + " ; rdf:value " + std::to_string(c) + " ]";
    }
    return s;
}

// One control input port per parameter, in plain units. The port index is the parameter's own
// index, which the UI relies on when it treats ports below numParameters as parameters.
std::string controlPort(const Parameter& p, int32_t index) {
    // Int, Bool and Choice parameters are all written as integer literals, so their default,
    // minimum and maximum read back as whole numbers.
    const bool integer = p.type != ParamType::Float;
    // A range declared high to low, for example min 10 and max -10, still gives lv2:minimum -10
    // and lv2:maximum 10.
    const float low = std::min(p.minValue, p.maxValue);
    const float high = std::max(p.minValue, p.maxValue);
    auto value = [integer](float v) {
        // static_cast<long> truncates toward zero, so an integer default of 2.7 is written as 2
        // and -0.5 as 0.
        return integer ? std::to_string(static_cast<long>(v)) : number(v);
    };
    std::string s = "[\n        a lv2:InputPort , lv2:ControlPort ;\n";
    s += "        lv2:index " + std::to_string(index) + " ;\n";
    s += "        lv2:symbol " + quoted(p.key) + " ;\n";
    s += "        lv2:name " + quoted(p.name) + " ;\n";
    s += "        lv2:default " + value(p.defaultValue) + " ;\n";
    // Bool ports always get 0 and 1 as their bounds, whatever range the parameter declares.
    s += "        lv2:minimum " + value(p.type == ParamType::Bool ? 0.0f : low) + " ;\n";
    s += "        lv2:maximum " + value(p.type == ParamType::Bool ? 1.0f : high);
    // A non-empty unit field wins over the display label. For example, an empty unit with the
    // label "dB" gives units:db.
    if (const char* unit = unitFor(p.unit.empty() ? p.label : p.unit))
        s += " ;\n        units:unit " + std::string(unit);
    // A toggle returns early with the integer and toggled properties, plus scale points when it
    // has choices, in place of the type-based properties below.
    if (p.toggle)
        return s + " ;\n        lv2:portProperty lv2:integer , lv2:toggled" + scalePoints(p) +
               "\n    ]";
    // Float ports get no port property, so they stay continuous.
    switch (p.type) {
        case ParamType::Int: s += " ;\n        lv2:portProperty lv2:integer"; break;
        case ParamType::Bool: s += " ;\n        lv2:portProperty lv2:toggled"; break;
        case ParamType::Choice:
            s += " ;\n        lv2:portProperty lv2:integer , lv2:enumeration" + scalePoints(p);
            break;
        case ParamType::Float: break;
    }
    return s + "\n    ]";
}

// Stereo pairs are "in_l" "Left input"..., a mono channel "in" "Input",
// more channels "in_1" "Input 1"...
std::string audioPort(bool input, int32_t channel, int32_t channels, int32_t index,
                      const std::string& groupUri) {
    static const char* const kStereo[2] = {"l", "r"};
    static const char* const kStereoNames[2] = {"Left", "Right"};
    const std::string direction = input ? "in" : "out";
    const std::string number = std::to_string(channel + 1);
    // With channels 2, channel 0 gives "in_l" and channel 1 gives "in_r". With channels 3, the
    // symbols are "in_1", "in_2" and "in_3", since the number is channel + 1.
    const std::string symbol = channels == 1   ? direction
                               : channels == 2 ? direction + "_" + kStereo[channel]
                                               : direction + "_" + number;
    const std::string name =
        channels == 1   ? std::string(input ? "Input" : "Output")
        : channels == 2 ? std::string(kStereoNames[channel]) + (input ? " input" : " output")
                        : std::string(input ? "Input " : "Output ") + number;
    // Only the two channels of a stereo pair join the group declared in the plugin text and carry
    // left and right designations. Mono and multichannel ports get neither.
    const std::string group =
        channels == 2 ? " ;\n        pg:group " + uri(groupUri) +
                            " ;\n        lv2:designation pg:" + (channel == 0 ? "left" : "right")
                      : std::string();
    return "[\n        a lv2:" + std::string(input ? "InputPort" : "OutputPort") +
           " , lv2:AudioPort ;\n        lv2:index " + std::to_string(index) +
           " ;\n        lv2:symbol " + quoted(symbol) + " ;\n        lv2:name " + quoted(name) +
           group + "\n    ]";
}

// The atom input: the host's transport, and MIDI events for an effect that
// receives them.
std::string atomInput(int32_t index, bool midi) {
    // Written for every effect, with or without MIDI, because it carries time:Position to the
    // plugin. It is designated lv2:control and marked connectionOptional, so it is the main
    // control input but may stay unconnected.
    return "[\n        a lv2:InputPort , atom:AtomPort ;\n        atom:bufferType atom:Sequence ;\n"
           "        atom:supports time:Position" +
           std::string(midi ? " , <" LV2_MIDI__MidiEvent ">" : "") +
           " ;\n        lv2:designation lv2:control ;\n"
           "        lv2:portProperty lv2:connectionOptional ;\n"
           "        lv2:index " +
           std::to_string(index) + " ;\n        lv2:symbol \"control\" ;\n        lv2:name " +
           (midi ? "\"Transport and MIDI\"" : "\"Transport\"") + "\n    ]";
}

// The MIDI the effect sends, at the frames it sends it.
std::string midiOutput(int32_t index) {
    // Optional like the atom input. It is written only when the layout asks for a MIDI output.
    return "[\n        a lv2:OutputPort , atom:AtomPort ;\n        atom:bufferType atom:Sequence "
           ";\n"
           "        atom:supports <" LV2_MIDI__MidiEvent
           "> ;\n"
           "        lv2:portProperty lv2:connectionOptional ;\n"
           "        lv2:index " +
           std::to_string(index) +
           " ;\n        lv2:symbol \"midi_out\" ;\n        lv2:name \"MIDI output\"\n    ]";
}

// The latency in frames, constant, where hosts look for it (the designation,
// and the older port property some hosts still read).
std::string latencyOutput(int32_t index, int32_t frames) {
    // The maximum equals the reported delay, so the range 0..frames contains the one value the
    // port reports. For example, an initialDelay of 64 gives lv2:maximum 64.
    return "[\n        a lv2:OutputPort , lv2:ControlPort ;\n        lv2:index " +
           std::to_string(index) +
           " ;\n        lv2:symbol \"latency\" ;\n        lv2:name \"Latency\" ;\n"
           "        lv2:designation lv2:latency ;\n"
           "        lv2:minimum 0 ;\n        lv2:maximum " +
           std::to_string(frames) +
           " ;\n        units:unit units:frame ;\n"
           "        lv2:portProperty lv2:reportsLatency , lv2:integer\n    ]";
}

// A value the effect publishes for its editor, passed to the UI through the
// host; hosts need not show it. No range: the values are the effect's own
// (positions, a phase, a rate), and a host that clamps outputs to a range
// would change them.
std::string displayPort(int32_t k, int32_t index) {
    // k counts from 0 within the display ports, so k 0 gets the symbol "display_0" and the name
    // "Display 1". index is its absolute port index.
    return "[\n        a lv2:OutputPort , lv2:ControlPort ;\n        lv2:index " +
           std::to_string(index) + " ;\n        lv2:symbol " +
           quoted("display_" + std::to_string(k)) + " ;\n        lv2:name " +
           quoted("Display " + std::to_string(k + 1)) +
           " ;\n        lv2:portProperty lv2:connectionOptional\n    ]";
}

// The editor as an X11 UI embedded in the host's window, driven by the
// host's idle calls; it reports its size and takes the host's.
std::string uiDescription(const std::string& pluginUri, const std::string& base) {
    // The UI URI comes from the same lv2UiUri that ui.cpp's descriptor reports, so this
    // description names that UI. Requiring ui:parent matches instantiate, which opens nothing
    // without a parent window.
    return "\n" + uri(lv2UiUri(pluginUri)) + "\n    a ui:X11UI ;\n    ui:binary " +
           uri(lv2UiBinary(base)) +
           " ;\n    lv2:requiredFeature ui:idleInterface , ui:parent ;\n"
           "    lv2:optionalFeature ui:resize , ui:touch , opts:options , urid:map ;\n"
           "    lv2:extensionData ui:idleInterface , ui:resize .\n";
}

// The effect's own programs (an effect without any still reports one,
// "Default", which is no preset).
std::vector<const Preset*> programsOf(const Plugin& plugin) {
    // Program slots with no preset are skipped. The result can therefore be shorter than
    // programCount, and its positions need not match program indices.
    std::vector<const Preset*> programs;
    for (int32_t i = 0; i < plugin.programCount(); ++i)
        if (const Preset* program = plugin.preset(i)) programs.push_back(program);
    return programs;
}

// One URI per factory program; names that give the same slug are numbered.
std::vector<std::string> presetUris(const Plugin& plugin, const std::string& pluginUri) {
    std::vector<std::string> uris;
    std::set<std::string> taken;
    for (const Preset* program : programsOf(plugin)) {
        // When the slug comes out empty, "preset" is used instead.
        const std::string slug = lv2Slug(program->name).empty() ? "preset" : lv2Slug(program->name);
        std::string candidate = pluginUri + ":preset:" + slug;
        // Repeats are numbered from 2: three programs whose slug is "warm" become …:preset:warm,
        // …:preset:warm-2 and …:preset:warm-3.
        for (int n = 2; taken.count(candidate) != 0; ++n)
            candidate = pluginUri + ":preset:" + slug + "-" + std::to_string(n);
        taken.insert(candidate);
        uris.push_back(candidate);
    }
    return uris;
}

}  // namespace

// Worked example: 2013 gives major 2, minor 2013 / 100 % 10 = 0 and patch 13, so the LV2 minor
// version is 2 × (20 + 0) = 40 and the micro version is 13.
Lv2Version lv2Version(int32_t version) {
    const int32_t major = version / 1000;
    const int32_t minor = version / 100 % 10;
    return Lv2Version{2 * (10 * major + minor), version % 100};
}

Lv2BundleText lv2BundleText(const Plugin& plugin, const std::string& base, const Lv2About& about) {
    const PluginInfo& info = plugin.info();
    // Throws before any text is built, so lv2-ttlgen reports the error, writes no file and exits
    // with 1.
    if (info.ids.lv2Uri == nullptr) throw std::invalid_argument("the effect declares no LV2 URI");
    const std::string pluginUri = info.ids.lv2Uri;
    const Lv2PortLayout ports = lv2PortLayout(plugin);
    const bool hasEditor = PluginAccess::editorModule(plugin) != nullptr;
    // Computed once here and indexed in step with programsOf further down, so both must walk the
    // programs identically.
    const std::vector<std::string> presets = presetUris(plugin, pluginUri);

    Lv2BundleText text;
    text.manifest = kPrefixes;
    // Both the library and the description file are named by the base stem. For example, base
    // "echo" gives echo.so and echo.ttl, the second being the name lv2-ttlgen writes the plugin
    // text under.
    text.manifest += uri(pluginUri) + "\n    a lv2:Plugin ;\n    lv2:binary " + uri(base + ".so") +
                     " ;\n    rdfs:seeAlso " + uri(base + ".ttl") + " .\n";
    if (hasEditor) text.manifest += uiDescription(pluginUri, base);
    // Each preset is also declared in the manifest, with rdfs:seeAlso pointing to presets.ttl,
    // where its values are.
    for (const std::string& preset : presets)
        text.manifest += "\n" + uri(preset) + "\n    a pset:Preset ;\n    lv2:appliesTo " +
                         uri(pluginUri) + " ;\n    rdfs:seeAlso <presets.ttl> .\n";

    const Lv2Version version = lv2Version(info.version);
    std::string& p = text.plugin;
    p = kPrefixes;
    // The stereo pairs as groups, so hosts wire them as left and right.
    if (ports.numInputs == 2)
        p += uri(pluginUri + "#in") +
             "\n    a pg:StereoGroup , pg:InputGroup ;\n    lv2:symbol \"in\" ;\n"
             "    rdfs:label \"Input\" .\n\n";
    if (ports.numOutputs == 2)
        p += uri(pluginUri + "#out") +
             "\n    a pg:StereoGroup , pg:OutputGroup ;\n    lv2:symbol \"out\" ;\n"
             "    rdfs:label \"Output\" .\n\n";
    // lv2Class may give null. Then the plugin is typed only as lv2:Plugin and doap:Project.
    const char* kind = lv2Class(info);
    p += uri(pluginUri) + "\n    a lv2:Plugin , " +
         (kind != nullptr ? "lv2:" + std::string(kind) + " , " : "") + "doap:Project ;\n";
    p += "    doap:name " + quoted(info.effectName) + " ;\n";
    // Each about field is optional. An empty one leaves out its line entirely rather than writing
    // an empty literal.
    if (!about.comment.empty()) p += "    rdfs:comment " + quoted(about.comment) + " ;\n";
    if (!about.licenseUri.empty()) p += "    doap:license " + uri(about.licenseUri) + " ;\n";
    p += "    doap:maintainer [\n        a foaf:Person ;\n        foaf:name " +
         quoted(info.vendorName);
    if (!about.maintainerMail.empty())
        p += " ;\n        foaf:mbox " + uri("mailto:" + about.maintainerMail);
    p += "\n    ] ;\n";
    p += "    lv2:minorVersion " + std::to_string(version.minor) + " ;\n";
    p += "    lv2:microVersion " + std::to_string(version.micro) + " ;\n";
    p += "    lv2:optionalFeature lv2:hardRTCapable , opts:options , urid:map ;\n";
    p += "    lv2:extensionData state:interface ;\n";
    if (ports.numInputs == 2) p += "    pg:mainInput " + uri(pluginUri + "#in") + " ;\n";
    if (ports.numOutputs == 2) p += "    pg:mainOutput " + uri(pluginUri + "#out") + " ;\n";
    // Every parameter and audio port below ends with " , ". The atom input is written
    // unconditionally after them without a trailing comma, and each optional port after it brings
    // its own leading comma, so the list stays well formed whatever is present.
    p += "    lv2:port ";
    for (int32_t i = 0; i < ports.numParameters; ++i) {
        const Parameter& parameter = plugin.parameter(i);
        // The key becomes lv2:symbol here and in every preset. An invalid key therefore aborts the
        // whole generation rather than producing a bundle with a bad symbol.
        if (!validSymbol(parameter.key))
            throw std::invalid_argument(
                "parameter key '" + parameter.key +
                "' is no LV2 symbol (letters, digits and _, not first a digit)");
        p += controlPort(parameter, i) + " , ";
    }
    // Audio ports take the layout's indices. Each stereo channel refers to the group URI declared
    // at the top of the text.
    for (int32_t c = 0; c < ports.numInputs; ++c)
        p += audioPort(true, c, ports.numInputs, ports.firstInput() + c, pluginUri + "#in") + " , ";
    for (int32_t c = 0; c < ports.numOutputs; ++c)
        p += audioPort(false, c, ports.numOutputs, ports.firstOutput() + c, pluginUri + "#out") +
             " , ";
    p += atomInput(ports.control(), info.receivesMidi);
    if (ports.midiOutput) p += " , " + midiOutput(ports.midiOut());
    // initialDelay becomes the latency port's maximum, the one value its description allows above
    // 0.
    if (ports.latencyOutput) p += " , " + latencyOutput(ports.latency(), info.initialDelay);
    for (int32_t k = 0; k < ports.numDisplay; ++k)
        p += " , " + displayPort(k, ports.firstDisplay() + k);
    p += " .\n";
    // Links the plugin to its UI only under the same condition that added the UI description to
    // the manifest.
    if (hasEditor) p += "\n" + uri(pluginUri) + " ui:ui " + uri(lv2UiUri(pluginUri)) + " .\n";

    text.presets = kPrefixes;
    const std::vector<const Preset*> programs = programsOf(plugin);
    // presets and programs both come from programsOf in the same order, so index k names the same
    // program in each.
    for (size_t k = 0; k < presets.size(); ++k) {
        const Preset& program = *programs[k];
        text.presets += "\n" + uri(presets[k]) + "\n    a pset:Preset ;\n    lv2:appliesTo " +
                        uri(pluginUri) + " ;\n    rdfs:label " + quoted(program.name);
        // Extra values beyond the parameter count are dropped. A program with fewer values sets
        // only the leading parameters.
        const size_t count =
            std::min(program.values.size(), static_cast<size_t>(plugin.numParameters()));
        if (count > 0) text.presets += " ;\n    lv2:port ";
        for (size_t i = 0; i < count; ++i) {
            const Parameter& parameter = plugin.parameter(static_cast<int32_t>(i));
            // Values go through number(), so Int and Bool parameters also get float literals such
            // as "1.0".
            text.presets += (i > 0 ? " ,\n        " : "") + std::string("[ lv2:symbol ") +
                            quoted(parameter.key) + " ; pset:value " + number(program.values[i]) +
                            " ]";
        }
        // With count 0, the preset still gets its type, appliesTo and label, and the statement is
        // closed here.
        text.presets += " .\n";
    }
    return text;
}

}  // namespace mpc
