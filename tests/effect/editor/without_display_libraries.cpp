// Run with no_display_libraries preloaded: with a display but without the
// libraries, open refuses and leaves no window behind.
#include <dlfcn.h>

#include <cstdio>

#include "framework/editor/editor_module.h"
#include "tests/effect/editor/editor_host.h"

int main() {
    using namespace editor_test;
    // The counter is defined only by the preloaded library, so finding it through RTLD_DEFAULT
    // shows that its dlopen is the one the editor will call.
    const int* refused =
        static_cast<const int*>(dlsym(RTLD_DEFAULT, "editor_test_refused_libraries"));
    if (refused == nullptr) {
        std::fprintf(stderr, "the stand-in loader is not preloaded\n");
        return 1;
    }
    PrivateDisplay display;
    if (!display.running()) {
        std::fprintf(stderr, "no Xvfb\n");
        return 1;
    }
    ParentWindow parent(760, 420);
    RecordingLink link;
    const mpc_editor_api* api = mpc::editor::editorApi();
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Opening twice checks that a refused open can be tried again and still refuses.
        if (api->open(&link.link, parent.window(), 1.0) != nullptr) {
            std::fprintf(stderr, "opened without the display libraries\n");
            return 1;
        }
    }
    Window root = 0, parentOfParent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    // A window left behind by a refused open would be a child of the parent and show in count;
    // XQueryTree's list is freed with XFree.
    XQueryTree(parent.display(), parent.window(), &root, &parentOfParent, &children, &count);
    if (children != nullptr) XFree(children);
    // Both must hold: at least one refused load, so that the interception was reached, and no
    // child window.
    if (*refused < 1 || count != 0) {
        std::fprintf(stderr, "refused %d loads, %u windows left\n", *refused, count);
        return 1;
    }
    return 0;
}
