// The two VST 2.x names a plug-in keeps to reach its host: the record it
// handed out and the host's callback. The records themselves live in vst2.h,
// which only framework .cpp files include.
#pragma once

#include <cstdint>

namespace mpc {

struct EffectRecord;

// effect, opcode, index, value, pointer, option -> answer
using HostCallback = intptr_t (*)(EffectRecord* effect, int32_t opcode, int32_t index,
                                  intptr_t value, void* ptr, float opt);

}  // namespace mpc
