/*
 * Builds the record a VST 2.x host holds for one plug-in: probes the host's version, creates the
 * plug-in through the factory under a guard, allocates a zero-filled Vst2Instance whose first
 * member is the record, and fills that record. The entry functions later find the plug-in through
 * the record's object field.
 */
#include "framework/vst2/entry.h"

#include <cstdlib>

#include "framework/guard.h"
#include "framework/plugin.h"
#include "framework/plugin_access.h"
#include "framework/vst2/instance.h"

namespace mpc {

EffectRecord* openEffect(HostCallback hostCallback, PluginFactory factory) {
    // A host answering the version probe with 0 is refused; without a callback the probe is
    // skipped.
    if (hostCallback != nullptr &&
        hostCallback(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0)
        return nullptr;

    // Construction can only fail by running out of memory; the host gets null.
    Plugin* plugin = guarded<Plugin*>(nullptr, factory);
    if (plugin == nullptr) return nullptr;

    // An effect without a VST 2.x ID offers no VST 2.x plug-in.
    auto* instance = plugin->info().ids.vst2UniqueId != 0
                         ? static_cast<Vst2Instance*>(std::calloc(1, sizeof(Vst2Instance)))
                         : nullptr;
    // Reached with no VST 2.x ID or failed calloc; the plug-in is deleted so it does not leak.
    if (instance == nullptr) {
        delete plugin;
        return nullptr;
    }
    const PluginInfo& info = plugin->info();
    // calloc zero-filled the block, so unset fields such as integerRanges (NotAsked) start at
    // zero.
    EffectRecord* effect = &instance->record;
    effect->magic = kEffectMagic;
    effect->dispatcher = mpcDispatcher;
    effect->setParameter = mpcSetParameter;
    effect->getParameter = mpcGetParameter;
    effect->numPrograms = plugin->programCount();
    effect->numParams = plugin->numParameters();
    effect->numInputs = info.numInputs;
    effect->numOutputs = info.numOutputs;
    effect->flags =
        effFlagsCanReplacing | effFlagsProgramChunks | (info.isSynth ? effFlagsIsSynth : 0);
    effect->initialDelay = info.initialDelay;
    effect->ioRatio = 1.0f;
    // pluginOf reads this field; a record without it counts as no instance.
    effect->object = plugin;
    effect->uniqueID = info.ids.vst2UniqueId;
    effect->version = info.version;
    effect->processReplacing = mpcProcessReplacing;
    instance->hostCallback = hostCallback;
    PluginAccess::contract(*plugin).configure(nullptr, "VST 2.x");
    return effect;
}

}  // namespace mpc
