// The LV2 library's one export. Compiled into the LV2 module only.
#include <cstdint>

#include "framework/lv2/adapter.h"
#include "framework/runtime_pool.h"

// [main-thread]
extern "C" __attribute__((visibility("default"))) const LV2_Descriptor* lv2_descriptor(
    uint32_t index) {
    return index == 0 ? mpc::lv2Descriptor(mpc::pluginInfo(), &mpc::createPlugin) : nullptr;
}
