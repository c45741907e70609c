// The editor module's one export.
#include "framework/editor/editor_module.h"

extern "C" __attribute__((visibility("default"))) const mpc_editor_api* mpc_editor_entry(
    uint32_t abi_version) {
    // Any version other than MPC_EDITOR_ABI_VERSION gets null rather than an interface of another
    // layout.
    return abi_version == MPC_EDITOR_ABI_VERSION ? mpc::editor::editorApi() : nullptr;
}
