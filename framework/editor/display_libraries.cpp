/*
 * Loads the X11 and cairo libraries once per process and fills one static table of their function
 * pointers, each looked up by its own name. displayLibraries caches the first result, so a failed
 * load is not retried. libXext's shared-memory functions are bound on top when that library is
 * present, and they only set the sharedMemory flag.
 */
#include "framework/editor/display_libraries.h"

#include <dlfcn.h>

namespace mpc::editor {

namespace {

template <typename Function>
bool bind(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

// Null when something is missing, with the handles of the attempt released.
DisplayLibraries* load() {
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    void* cairo = x11 != nullptr ? dlopen("libcairo.so.2", RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (cairo == nullptr) {
        if (x11 != nullptr) dlclose(x11);
        return nullptr;
    }
    static DisplayLibraries bound;
    bool complete = true;
// Each bind runs before the &&, so every name is still looked up after one has failed.
#define MPC_BIND_X11(name) complete = bind(x11, #name, bound.name) && complete;
#define MPC_BIND_CAIRO(name) complete = bind(cairo, #name, bound.name) && complete;
    MPC_X11_FUNCTIONS(MPC_BIND_X11)
    MPC_CAIRO_FUNCTIONS(MPC_BIND_CAIRO)
#undef MPC_BIND_X11
#undef MPC_BIND_CAIRO
    if (!complete) {
        dlclose(cairo);
        dlclose(x11);
        return nullptr;
    }
    if (void* xext = dlopen("libXext.so.6", RTLD_NOW | RTLD_LOCAL)) {
        bool shm = true;
#define MPC_BIND_XSHM(name) shm = bind(xext, #name, bound.name) && shm;
        MPC_XSHM_FUNCTIONS(MPC_BIND_XSHM)
#undef MPC_BIND_XSHM
        bound.sharedMemory = shm;
    }
    return &bound;
}

}  // namespace

const DisplayLibraries* displayLibraries() {
    static const DisplayLibraries* libraries = load();
    return libraries;
}

}  // namespace mpc::editor
