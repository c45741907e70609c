/*
 * Implements every call of mpc_editor_api as free functions gathered in the constant kApi, over an
 * mpc_editor record that owns the window and the effect's content and keeps the link and the
 * current scale. open builds the window at the effect's default size and hands the record to the
 * caller, and close destroys it. Idle calls, resizing and scale changes then go to the window.
 * Sizes pass through constrainSize, which turns any requested size into a zoom of the effect's
 * logical size within its limits.
 */
#include "framework/editor/editor_module.h"

#include <algorithm>
#include <cmath>

#include "framework/editor/display_libraries.h"
#include "framework/guard.h"

struct mpc_editor {
    const mpc_editor_link* link;
    double scale;
    std::unique_ptr<mpc::editor::EditorWindow> window;
    std::unique_ptr<mpc::editor::EditorContent> content;
};

namespace mpc::editor {

namespace {

// Zero, negative, infinite or NaN scales count as 1.
double usableScale(double scale) { return std::isfinite(scale) && scale > 0.0 ? scale : 1.0; }

void defaultSize(double scale, uint32_t* width, uint32_t* height) {
    const EditorGeometry& g = editorGeometry();
    const double s = usableScale(scale);
    if (width != nullptr) *width = static_cast<uint32_t>(std::lround(g.logicalWidth * s));
    if (height != nullptr) *height = static_cast<uint32_t>(std::lround(g.logicalHeight * s));
}

// The zoom that fits the size given, kept within the editor's range; the
// size of that zoom with the editor's aspect. The scale does not limit it:
// a host that scales knows what it asks for.
void constrainSize(double /*scale*/, uint32_t* width, uint32_t* height) {
    if (width == nullptr || height == nullptr) return;
    const EditorGeometry& g = editorGeometry();
    // The logical size is a double, so the division is floating-point. For a 600 by 400 layout
    // asked for 1000 by 1000, zoom is min(1.67, 2.5), so the result is 1000 by 667 if that zoom is
    // within range.
    const double zoom = std::clamp(std::min(*width / g.logicalWidth, *height / g.logicalHeight),
                                   g.smallestZoom, g.largestZoom);
    *width = static_cast<uint32_t>(std::lround(g.logicalWidth * zoom));
    *height = static_cast<uint32_t>(std::lround(g.logicalHeight * zoom));
}

mpc_editor* open(const mpc_editor_link* link, unsigned long parent, double scale) {
    return guarded<mpc_editor*>(nullptr, [&]() -> mpc_editor* {
        if (link == nullptr || link->abi_version != MPC_EDITOR_ABI_VERSION || parent == 0)
            return nullptr;
        const DisplayLibraries* libraries = displayLibraries();
        if (libraries == nullptr) return nullptr;
        const EditorGeometry& g = editorGeometry();
        uint32_t width = 0, height = 0;
        defaultSize(scale, &width, &height);
        // The default size may lie outside the zoom range, so it is clamped as well.
        constrainSize(scale, &width, &height);
        std::unique_ptr<mpc_editor> editor(
            new mpc_editor{link, usableScale(scale), nullptr, nullptr});
        editor->window =
            EditorWindow::open(*libraries, parent, width, height, g.logicalWidth, g.logicalHeight);
        // On this failure the unique_ptr deletes the half-made record.
        if (!editor->window) return nullptr;
        editor->content = createEditorContent(*link, *editor->window);
        editor->window->setContent(editor->content.get());
        // The caller owns the record from here until it calls close.
        return editor.release();
    });
}

void close(mpc_editor* editor) {
    guarded([&] {
        if (editor == nullptr) return;
        // The content goes before the window it draws in.
        editor->content.reset();
        delete editor;
    });
}

int32_t connectionFd(mpc_editor* editor) {
    // -1 for a null editor.
    return editor != nullptr ? editor->window->connectionFd() : -1;
}

void idle(mpc_editor* editor) {
    guarded([&] {
        if (editor != nullptr) editor->window->idle();
    });
}

void setSize(mpc_editor* editor, uint32_t width, uint32_t height) {
    guarded([&] {
        if (editor == nullptr) return;
        constrainSize(editor->scale, &width, &height);
        editor->window->resize(width, height);
    });
}

// Keeps the zoom relative to the scale: an editor at its default size
// stays at the default size of the new scale.
void setScale(mpc_editor* editor, double scale) {
    guarded([&] {
        if (editor == nullptr) return;
        const double next = usableScale(scale);
        if (next == editor->scale) return;
        // For a window at 600 by 400 going from scale 1 to 2, ratio is 2 and the request is 1200
        // by 800 before it is constrained.
        const double ratio = next / editor->scale;
        editor->scale = next;
        uint32_t width = static_cast<uint32_t>(std::lround(editor->window->width() * ratio));
        uint32_t height = static_cast<uint32_t>(std::lround(editor->window->height() * ratio));
        constrainSize(next, &width, &height);
        const mpc_editor_link& link = *editor->link;
        // The new scale is kept even when the host refuses, and in that case the window keeps its
        // old size.
        if (link.request_resize != nullptr && link.request_resize(link.context, width, height) != 0)
            editor->window->resize(width, height);
    });
}

void getSize(mpc_editor* editor, uint32_t* width, uint32_t* height) {
    if (editor == nullptr) return;
    if (width != nullptr) *width = editor->window->width();
    if (height != nullptr) *height = editor->window->height();
}

unsigned long window(mpc_editor* editor) {
    return editor != nullptr ? editor->window->window() : 0;
}

// Positional initialisation: the order must match the fields of mpc_editor_api.
constexpr mpc_editor_api kApi = {
    MPC_EDITOR_ABI_VERSION,
    defaultSize,
    constrainSize,
    open,
    close,
    connectionFd,
    idle,
    setSize,
    setScale,
    getSize,
    window,
};

}  // namespace

const mpc_editor_api* editorApi() { return &kApi; }

// Zero for a null editor.
uint64_t paintCount(const mpc_editor* editor) {
    return editor != nullptr ? editor->window->paintCount() : 0;
}

const EditorContent* contentOf(const mpc_editor* editor) {
    return editor != nullptr ? editor->content.get() : nullptr;
}

}  // namespace mpc::editor
