// The editor module's side of editor_abi.h: the framework answers every
// call of mpc_editor_api; the effect's editor supplies its content and its
// logical size through the two functions declared here, which its editor
// folder defines (effect/editor/).
#pragma once

#include <memory>

#include "framework/editor/editor_abi.h"
#include "framework/editor/editor_window.h"

namespace mpc::editor {

// The effect editor's coordinate space and how far it may be zoomed.
struct EditorGeometry {
    double logicalWidth;  // the size at scale 1, in pixels
    double logicalHeight;
    double smallestZoom;  // physical per logical, at any scale
    double largestZoom;
};

// Defined by the effect's editor.
const EditorGeometry& editorGeometry();
// [main-thread] The content for a newly opened window; `link` outlives it.
std::unique_ptr<EditorContent> createEditorContent(const mpc_editor_link& link,
                                                   EditorWindow& window);

// [any-thread] The interface the module exports (MPC_EDITOR_ABI_VERSION).
const mpc_editor_api* editorApi();

// [main-thread] For tests that look inside an open editor: the times it
// drew (idle drawing), and its content (where the layout put each control).
uint64_t paintCount(const mpc_editor* editor);
const EditorContent* contentOf(const mpc_editor* editor);

}  // namespace mpc::editor
