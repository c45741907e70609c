// The LV2 library's one export. Compiled into the LV2 module only.
#include <cstdint>

#include "lv2_plugin.h"
#include "runtime_pool.h"

extern "C" __attribute__((visibility("default"))) const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? mpc::lv2Descriptor(&mpc::createPlugin) : nullptr;
}
