// The host's requests: one line or a named helper per opcode, each opcode
// tagged with its role. Every check answers 0 and changes nothing; nothing
// is thrown to the host. Misuse the audio thread found is written from the
// next main-thread request.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/guard.h"
#include "framework/plugin.h"
#include "framework/plugin_access.h"
#include "framework/text.h"
#include "framework/vst2/instance.h"

namespace mpc {
namespace {

// At most `limit` characters and a terminating zero (the format's limits
// count the characters without it); null gives "".
void copyLimited(void* destination, const char* text, size_t limit) {
    copyText(static_cast<char*>(destination), limit + 1, text != nullptr ? text : "");
}

intptr_t copyIfGiven(void* destination, const char* text, size_t limit) {
    if (destination != nullptr) copyLimited(destination, text, limit);
    return 1;
}

intptr_t copyParameterField(const Plugin& plugin, int32_t index, void* destination,
                            std::string Parameter::*field) {
    if (!plugin.validParameter(index) || destination == nullptr) return 0;
    copyLimited(destination, (plugin.parameter(index).*field).c_str(), kVstMaxParamStrLen);
    return 0;
}

intptr_t getParameterDisplay(Plugin& plugin, int32_t index, void* destination) {
    if (!plugin.validParameter(index)) return 0;
    const std::string text = PluginAccess::getParameterText(plugin, index);
    if (destination != nullptr) copyLimited(destination, text.c_str(), kVstMaxParamStrLen);
    return 0;
}

intptr_t setProgram(EffectRecord* effect, Plugin& plugin, intptr_t value) {
    PluginAccess::setProgram(plugin, static_cast<int32_t>(value));
    callHost(instanceOf(effect), audioMasterUpdateDisplay, 0, 0, nullptr, 0.0f);
    return 0;
}

// The VST 2.x category of each kind of effect: the format has no finer terms
// than these for the kinds the framework knows.
intptr_t plugCategory(const PluginInfo& info) {
    if (info.isSynth) return kPlugCategSynth;
    switch (info.category) {
        case PluginCategory::Reverb: return kPlugCategRoomFx;
        case PluginCategory::Effect:
        case PluginCategory::Phaser:
        case PluginCategory::Flanger:
        case PluginCategory::Chorus:
        case PluginCategory::Delay:
        case PluginCategory::Filter:
        case PluginCategory::Equaliser:
        case PluginCategory::Dynamics:
        case PluginCategory::Distortion: break;
    }
    return kPlugCategEffect;
}

intptr_t getProgramName(const Plugin& plugin, void* destination) {
    if (destination == nullptr) return 0;
    copyLimited(destination, plugin.programName(plugin.currentProgram()), kVstMaxProgNameLen);
    return 0;
}

intptr_t getProgramNameIndexed(const Plugin& plugin, int32_t index, void* destination) {
    const char* name = plugin.programName(index);
    if (name == nullptr) return 0;
    return copyIfGiven(destination, name, kVstMaxProgNameLen);
}

intptr_t getChunk(Plugin& plugin, void* destination) {
    if (destination == nullptr) return 0;
    const std::vector<uint8_t>& chunk = PluginAccess::getChunk(plugin);
    *static_cast<void**>(destination) = const_cast<uint8_t*>(chunk.data());
    return static_cast<intptr_t>(chunk.size());
}

intptr_t getPinProperties(const Plugin& plugin, int32_t index, void* destination, bool input) {
    const int32_t count = input ? plugin.info().numInputs : plugin.info().numOutputs;
    if (index < 0 || destination == nullptr || index >= count) return 0;
    auto* pin = static_cast<VstPinProperties*>(destination);
    std::memset(pin, 0, sizeof *pin);
    const char* prefix = input ? "In" : "Out";
    std::snprintf(pin->label, sizeof pin->label, "%s %d", prefix, index + 1);
    char shortLabel[24];  // room for any index; cut to the field below
    std::snprintf(shortLabel, sizeof shortLabel, "%s%d", prefix, index + 1);
    copyText(pin->shortLabel, sizeof pin->shortLabel, shortLabel);
    const bool stereoPair = index % 2 == 0 && index + 1 < count;
    pin->flags = stereoPair ? (kVstPinIsActive | kVstPinIsStereo) : kVstPinIsActive;
    return 1;
}

// Ardour 5 to 8 (libs/ardour/vst_plugin.cc: VSTPlugin::get_parameter_descriptor,
// set_parameter) makes an integer range the range of its control and hands
// the control's value to setParameter as it is: choice 7 of 20 arrives as 7,
// clamped to the last. Every host built on that library (Ardour, Mixbus)
// names this vendor (libs/ardour/session_vst.cc).
constexpr char kPlainIntegerHostVendor[] = "Linux Audio Systems";

bool hostPassesPlainIntegers(Vst2Instance& instance) {
    if (instance.integerRanges == IntegerRangeReading::NotAsked) {
        char vendor[kVstMaxVendorStrLen + 1] = {};
        const bool answered =
            callHost(instance, audioMasterGetVendorString, 0, 0, vendor, 0.0f) != 0;
        vendor[kVstMaxVendorStrLen] = '\0';
        instance.integerRanges = answered && std::strcmp(vendor, kPlainIntegerHostVendor) == 0
                                     ? IntegerRangeReading::Plain
                                     : IntegerRangeReading::Normalised;
    }
    return instance.integerRanges == IntegerRangeReading::Plain;
}

// For such a host: the normalised range in one step a value, so that its
// control moves from value to value and passes normalised values. Ardour
// counts 1 + ceilf(1 / step) positions, and 1.0f / (1.0f / 61) is 61.000004:
// one too many without the nudge. A span of 1 or less gets a continuous
// control there.
void describeNormalisedSteps(const Parameter& p, VstParameterProperties& props) {
    const float span = p.maxValue - p.minValue;
    if (!(span > 0.0f)) return;
    float step = 1.0f / span;
    if (1.0f / step > span) step = std::nextafter(step, 1.0f);
    props.flags = kVstParameterUsesFloatStep;
    props.stepFloat = step;
    props.smallStepFloat = step;
    props.largeStepFloat = step;
}

intptr_t getParameterProperties(EffectRecord* effect, const Plugin& plugin, int32_t index,
                                void* destination) {
    if (!plugin.validParameter(index) || destination == nullptr) return 0;
    const Parameter& p = plugin.parameter(index);
    auto* props = static_cast<VstParameterProperties*>(destination);
    std::memset(props, 0, sizeof *props);
    copyLimited(props->label, p.name.c_str(), kVstMaxPropertiesLabelLen);
    copyLimited(props->shortLabel, p.name.c_str(), kVstMaxPropertiesShortLabelLen);
    const bool integral = p.type == ParamType::Int || p.type == ParamType::Choice;
    if (integral && hostPassesPlainIntegers(instanceOf(effect))) {
        describeNormalisedSteps(p, *props);
    } else if (integral) {
        props->flags = kVstParameterUsesIntegerMinMax | kVstParameterUsesIntStep;
        props->minInteger = static_cast<int32_t>(p.minValue);
        props->maxInteger = static_cast<int32_t>(p.maxValue);
        props->stepInteger = 1;
        props->largeStepInteger = 1;
    } else if (p.type == ParamType::Bool) {
        props->flags = kVstParameterIsSwitch;
    }
    return 1;
}

intptr_t canDo(const Plugin& plugin, const void* ptr) {
    const auto* text = static_cast<const char*>(ptr);
    if (text == nullptr) return 0;
    const PluginInfo& info = plugin.info();
    const intptr_t midiIn = info.isSynth || info.receivesMidi ? 1 : -1;
    const intptr_t midiOut = info.sendsMidi ? 1 : -1;
    const struct {
        const char* text;
        intptr_t answer;
    } table[] = {
        // clang-format off
        {"receiveVstEvents", midiIn}, {"receiveVstMidiEvent", midiIn},
        {"sendVstEvents", midiOut},   {"sendVstMidiEvent", midiOut},
        {"receiveVstTimeInfo", 1},    {"bypass", -1},
        {"offline", -1},
    };
    // clang-format on
    for (const auto& row : table)
        if (std::strcmp(text, row.text) == 0) return row.answer;
    return 0;
}

// A refused rate (not finite, below 1 Hz) keeps the previous one; the host
// learns nothing either way. Also while resumed, between blocks: the next
// block prepares again.
intptr_t setSampleRate(Plugin& plugin, float rate) {
    PluginAccess::setSampleRate(plugin, static_cast<double>(rate));
    return 0;
}

intptr_t setBlockSize(Plugin& plugin, intptr_t value) {
    PluginAccess::setMaxBlockSize(plugin, static_cast<int32_t>(value));
    return 0;
}

// Resume activates, also when already resumed (hosts resume again to reset);
// suspend only leaves the active stage.
intptr_t mainsChanged(Plugin& plugin, intptr_t value) {
    if (value != 0)
        PluginAccess::activate(plugin);
    else
        PluginAccess::deactivate(plugin);
    return 0;
}

// A negative size is no size; read as unsigned it would let the reader run
// past the host's bytes.
intptr_t setChunk(Plugin& plugin, intptr_t size, const void* data) {
    return size >= 0 && PluginAccess::setChunk(plugin, data, static_cast<size_t>(size));
}

// effClose: the host makes no other call on this instance during or after it.
void closeEffect(EffectRecord* effect, Plugin* plugin) {
    delete plugin;
    std::free(effect);
}

// Each case's tag is the opcode's role. None needs a stage: the format lets
// hosts set rate and block size, and resume again, while resumed; the
// host's threads cannot be told apart.
intptr_t dispatch(EffectRecord* effect, Plugin& plugin, int32_t opcode, int32_t index,
                  intptr_t value, void* ptr, float opt) {
    const PluginInfo& info = plugin.info();
    switch (opcode) {
        case effClose: closeEffect(effect, &plugin); return 0;         // [main-thread]
        case effSetProgram: return setProgram(effect, plugin, value);  // [main-thread]
        case effGetProgram: return plugin.currentProgram();            // [main-thread]
        case effGetProgramName: return getProgramName(plugin, ptr);    // [main-thread]
        case effGetParamLabel:                                         // [main-thread]
            return copyParameterField(plugin, index, ptr, &Parameter::label);
        case effGetParamDisplay: return getParameterDisplay(plugin, index, ptr);  // [main-thread]
        case effGetParamName:                                                     // [main-thread]
            return copyParameterField(plugin, index, ptr, &Parameter::name);
        case effSetSampleRate: return setSampleRate(plugin, opt);  // [main-thread]
        case effSetBlockSize: return setBlockSize(plugin, value);  // [main-thread]
        case effMainsChanged: return mainsChanged(plugin, value);  // [main-thread]
        case effGetChunk: return getChunk(plugin, ptr);            // [main-thread]
        case effSetChunk: return setChunk(plugin, value, ptr);     // [main-thread]
        case effProcessEvents:                                     // [audio-thread]
            return queueHostEvents(plugin, static_cast<const VstEvents*>(ptr));
        case effCanBeAutomated:  // [main-thread]
            return plugin.validParameter(index) && plugin.parameter(index).automatable;
        case effString2Parameter:  // [main-thread]
            return PluginAccess::setParameterFromText(plugin, index, static_cast<const char*>(ptr));
        case effGetProgramNameIndexed:  // [main-thread]
            return getProgramNameIndexed(plugin, index, ptr);
        case effGetInputProperties:  // [main-thread]
            return getPinProperties(plugin, index, ptr, true);
        case effGetOutputProperties:  // [main-thread]
            return getPinProperties(plugin, index, ptr, false);
        case effGetPlugCategory: return plugCategory(info);  // [main-thread]
        case effGetEffectName:                               // [main-thread]
            return copyIfGiven(ptr, info.effectName, kVstMaxEffectNameLen);
        case effGetVendorString:  // [main-thread]
            return copyIfGiven(ptr, info.vendorName, kVstMaxVendorStrLen);
        case effGetProductString:  // [main-thread]
            return copyIfGiven(ptr, info.effectName, kVstMaxProductStrLen);
        case effGetVendorVersion: return info.version;  // [main-thread]
        case effCanDo:                                  // [main-thread]
            return canDo(plugin, ptr);
        // The declared tail: the format asks once, not per setting.
        case effGetTailSize: return info.tailSize;  // [main-thread]
        case effGetParameterProperties:             // [main-thread]
            return getParameterProperties(effect, plugin, index, ptr);
        case effGetVstVersion: return kVstVersion;  // [main-thread]
        case effSetProcessPrecision:                // [main-thread]
            return value == kVstProcessPrecision32 ? 1 : 0;
        case effGetNumMidiInputChannels:  // [main-thread]
            return info.isSynth || info.receivesMidi ? kMidiChannelCount : 0;
        case effGetNumMidiOutputChannels:  // [main-thread]
            return info.sendsMidi ? kMidiChannelCount : 0;
        default: return 0;  // [main-thread]
    }
}

}  // namespace
}  // namespace mpc

// [main-thread] The dispatcher; each opcode's own role is tagged in
// mpc::dispatch. Every request but the audio thread's event list first
// writes what blocks found (effClose included, so nothing is lost). Only
// running out of memory can throw here (texts, the chunk buffer): the host
// gets 0.
extern "C" intptr_t mpcDispatcher(mpc::EffectRecord* effect, int32_t opcode, int32_t index,
                                  intptr_t value, void* ptr, float opt) {
    mpc::Plugin* plugin = mpc::pluginOf(effect);
    if (plugin == nullptr) return 0;
    if (opcode < mpc::kFirstDispatchedOpcode || opcode > mpc::kLastDispatchedOpcode) return 0;
    mpc::HostContract& contract = mpc::PluginAccess::contract(*plugin);
    if (opcode != mpc::effProcessEvents && contract.reportWaiting()) contract.reportPending();
    return mpc::guarded<intptr_t>(
        0, [&] { return mpc::dispatch(effect, *plugin, opcode, index, value, ptr, opt); });
}

// [any-thread]
extern "C" void mpcSetParameter(mpc::EffectRecord* effect, int32_t index, float value) {
    mpc::Plugin* plugin = mpc::pluginOf(effect);
    if (plugin == nullptr || !plugin->validParameter(index)) return;
    mpc::PluginAccess::commitNormalized(*plugin, index, value);
}

// [any-thread]
extern "C" float mpcGetParameter(mpc::EffectRecord* effect, int32_t index) {
    mpc::Plugin* plugin = mpc::pluginOf(effect);
    if (plugin == nullptr || !plugin->validParameter(index)) return 0.0f;
    return plugin->normalizedValue(index);
}
