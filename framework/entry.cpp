/*
 * Opens an effect for the host: it creates a plug-in through the given factory, wraps it in a
 * zero-filled instance, and fills the instance's record with callbacks into the framework's
 * dispatch functions, counts and flags from the plug-in, and the plug-in itself as the record's
 * object before linking plug-in, record and host callback together.
 */
#include "entry.h"

#include <cstdlib>
#include <new>

#include "plugin.h"
#include "plugin_access.h"
#include "vst2_entries.h"

namespace mpc {

EffectRecord* openEffect(HostCallback hostCallback, PluginFactory factory) {
    // A host that answers the version query with zero is refused; a null callback skips the query.
    if (hostCallback != nullptr &&
        hostCallback(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0)
        return nullptr;

    Plugin* plugin = nullptr;
    try {
        plugin = factory();
    } catch (...) {
        // Construction can only fail by running out of memory; the host gets null.
        return nullptr;
    }
    if (plugin == nullptr) return nullptr;

    // calloc leaves every record field not set below zero; if it fails, the plug-in is deleted so
    // nothing is left behind.
    auto* instance = static_cast<Vst2Instance*>(std::calloc(1, sizeof(Vst2Instance)));
    if (instance == nullptr) {
        delete plugin;
        return nullptr;
    }
    const PluginInfo& info = plugin->info();
    EffectRecord* effect = &instance->record;
    effect->magic = kEffectMagic;
    effect->dispatcher = mpcDispatcher;
    effect->setParameter = mpcSetParameter;
    effect->getParameter = mpcGetParameter;
    effect->numPrograms = plugin->programCount();
    effect->numParams = plugin->numParameters();
    effect->numInputs = info.numInputs;
    effect->numOutputs = info.numOutputs;
    // Replacing processing and program chunks are always declared; the synth flag only when the
    // plug-in's info says so.
    effect->flags =
        effFlagsCanReplacing | effFlagsProgramChunks | (info.isSynth ? effFlagsIsSynth : 0);
    effect->initialDelay = info.initialDelay;
    effect->ioRatio = 1.0f;
    effect->object = plugin;
    effect->uniqueID = info.uniqueId;
    effect->version = info.version;
    effect->processReplacing = mpcProcessReplacing;

    PluginAccess::linkHost(*plugin, effect, hostCallback);
    return effect;
}

}  // namespace mpc
