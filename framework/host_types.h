// The two names of the host interface that mpc::Plugin holds. The records
// themselves live in vst2.h, which only framework .cpp files include.
#pragma once

#include <cstdint>

namespace mpc {

struct EffectRecord;

// effect, opcode, index, value, pointer, option -> answer
using HostCallback = intptr_t (*)(EffectRecord* effect, int32_t opcode, int32_t index,
                                  intptr_t value, void* ptr, float opt);

}  // namespace mpc
