// The functions whose addresses stand in the EffectRecord. Plain C names;
// each recovers the plug-in from the record, checks, and calls one member.
// Nothing is ever thrown out of them.
#pragma once

#include "vst2.h"

extern "C" {
intptr_t mpcDispatcher(mpc::EffectRecord* effect, int32_t opcode, int32_t index, intptr_t value,
                       void* ptr, float opt);
void mpcSetParameter(mpc::EffectRecord* effect, int32_t index, float value);
float mpcGetParameter(mpc::EffectRecord* effect, int32_t index);
void mpcProcessReplacing(mpc::EffectRecord* effect, float** inputs, float** outputs,
                         int32_t sampleFrames);
}

namespace mpc {
class Plugin;
// [audio thread] Appends the MIDI events of a host list; always answers 1.
intptr_t queueHostEvents(Plugin& plugin, const VstEvents* events);
}  // namespace mpc
