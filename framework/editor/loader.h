// mpc::EditorModule: finds and loads an effect's editor module for a format's
// editor glue. The module is a library of its own beside the plug-in's
// binary, loaded only when a host asks for an editor; whatever stops it (no
// file, no display, a library it needs missing, another interface version)
// means "no editor" and nothing else.
#pragma once

#include <string>

#include "framework/editor/editor_abi.h"

namespace mpc {

class Plugin;

// [main-thread] The interface of the editor module `fileName` in `folder`,
// loaded once and kept for the life of the process; null when it cannot be
// loaded or offers no MPC_EDITOR_ABI_VERSION.
const mpc_editor_api* loadEditorModule(const std::string& folder, const char* fileName);

// [main-thread] The folder of the binary this code is linked into (the
// plug-in's), empty when the loader cannot tell.
std::string pluginBinaryFolder();

// [main-thread] The editor of `plugin` (Plugin::editorModule) from the
// plug-in binary's folder, when a display is named (DISPLAY); null otherwise.
const mpc_editor_api* editorFor(const Plugin& plugin);

}  // namespace mpc
