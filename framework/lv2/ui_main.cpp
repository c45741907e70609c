// The LV2 UI library's one export. Compiled into the LV2 UI module only.
#include <cstdint>

#include "framework/lv2/ui.h"
#include "framework/runtime_pool.h"

// [main-thread]
extern "C" __attribute__((visibility("default"))) const LV2UI_Descriptor* lv2ui_descriptor(
    uint32_t index) {
    return index == 0 ? mpc::lv2UiDescriptor(mpc::pluginInfo(), &mpc::createPlugin) : nullptr;
}
