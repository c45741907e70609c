// The C interface between a plug-in module and its editor module. The editor
// lives in a library of its own, loaded only when a host opens it, so that
// the plug-in needs no display library; plain C records keep the two
// libraries (each with its own static C++ runtime) apart.
//
// The format's adapter implements mpc_editor_link over its host's calls
// (VST3 controller edits, CLAP gestures, LV2 ports) and drives the editor
// from the host's run loop: idle() about 30 times a second and whenever the
// connection's file descriptor is readable.
//
// Sizes are in physical pixels; `scale` is the host's or the desktop's scale
// factor (1 at 96 dpi).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MPC_EDITOR_ABI_VERSION 1u

// Parameter index of the format's Bypass, where it has one (has_bypass).
#define MPC_EDITOR_BYPASS (-1)

// What the editor asks of the plug-in. Every call comes on the host's UI
// thread, from inside an mpc_editor_api call.
typedef struct mpc_editor_link {
    uint32_t abi_version;  // MPC_EDITOR_ABI_VERSION
    void* context;
    int32_t has_bypass;  // nonzero: MPC_EDITOR_BYPASS names the format's Bypass
    // The current normalised value of a parameter (or of Bypass).
    float (*get_value)(void* context, int32_t index);
    // One edit gesture: begin, any number of values, end. The host records it
    // as automation.
    void (*begin_edit)(void* context, int32_t index);
    void (*set_value)(void* context, int32_t index, float normalized);
    void (*end_edit)(void* context, int32_t index);
    // The program last selected, and a new selection.
    int32_t (*get_program)(void* context);
    void (*set_program)(void* context, int32_t program);
    // What the audio thread last published for the editor to draw
    // (mpc::Plugin::readDisplay); the number of values written, at most
    // `capacity`; 0 while nothing is known.
    int32_t (*read_display)(void* context, float* values, int32_t capacity);
    // Asks the host to give the editor this size; nonzero when it did.
    int32_t (*request_resize)(void* context, uint32_t width, uint32_t height);
} mpc_editor_link;

typedef struct mpc_editor mpc_editor;

// What the editor module offers, from its one exported function.
typedef struct mpc_editor_api {
    uint32_t abi_version;  // MPC_EDITOR_ABI_VERSION
    // The size the editor opens at for `scale`.
    void (*default_size)(double scale, uint32_t* width, uint32_t* height);
    // The nearest size the editor accepts to the one given (aspect kept,
    // within its smallest and largest sizes), in place.
    void (*constrain_size)(double scale, uint32_t* width, uint32_t* height);
    // Opens the editor as a child of the X11 window `parent`, at the default
    // size for `scale`. Null, with nothing left open, when there is no display
    // or the window cannot be made. `link` must outlive the editor.
    mpc_editor* (*open)(const mpc_editor_link* link, unsigned long parent, double scale);
    void (*close)(mpc_editor* editor);
    // The display connection's file descriptor, for the host's run loop.
    int32_t (*connection_fd)(mpc_editor* editor);
    // Handles pending window events and redraws what changed (nothing when
    // nothing did).
    void (*idle)(mpc_editor* editor);
    // A new size from the host (after constrain_size), or a new scale.
    void (*set_size)(mpc_editor* editor, uint32_t width, uint32_t height);
    void (*set_scale)(mpc_editor* editor, double scale);
    void (*get_size)(mpc_editor* editor, uint32_t* width, uint32_t* height);
    // The editor's own X11 window.
    unsigned long (*window)(mpc_editor* editor);
} mpc_editor_api;

// The editor module's one export: its interface for `abi_version`, or null
// when it offers no such version.
typedef const mpc_editor_api* (*mpc_editor_entry_fn)(uint32_t abi_version);
#define MPC_EDITOR_ENTRY_NAME "mpc_editor_entry"

#ifdef __cplusplus
}
#endif
