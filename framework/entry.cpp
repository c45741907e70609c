#include "entry.h"

#include <cstdlib>
#include <new>

#include "host_entries.h"
#include "plugin.h"

namespace mpc {

EffectRecord* openEffect(HostCallback hostCallback, PluginFactory factory) {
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

    auto* effect = static_cast<EffectRecord*>(std::calloc(1, sizeof(EffectRecord)));
    if (effect == nullptr) {
        delete plugin;
        return nullptr;
    }
    effect->magic = kEffectMagic;
    effect->dispatcher = mpcDispatcher;
    effect->setParameter = mpcSetParameter;
    effect->getParameter = mpcGetParameter;
    effect->numPrograms = plugin->programCount();
    effect->numParams = plugin->numParameters();
    effect->numInputs = plugin->numInputs;
    effect->numOutputs = plugin->numOutputs;
    effect->flags = effFlagsCanReplacing | effFlagsProgramChunks |
                    (plugin->isSynth ? effFlagsIsSynth : 0);
    effect->initialDelay = plugin->initialDelay;
    effect->ioRatio = 1.0f;
    effect->object = plugin;
    effect->uniqueID = plugin->uniqueId;
    effect->version = plugin->version;
    effect->processReplacing = mpcProcessReplacing;

    plugin->record = effect;
    plugin->hostCallback = hostCallback;
    return effect;
}

}  // namespace mpc
