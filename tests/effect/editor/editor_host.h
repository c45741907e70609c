// A small test host for the editor module: a private Xvfb server, a parent
// window, and a link that records what the editor asks of the plug-in.
#pragma once

// Before Xlib, whose Bool and Status are macros.
#include "effect/kelvophaser.h"
// clang-format off
#include <X11/Xlib.h>
// clang-format on
#include <cairo/cairo.h>

#include <cstdint>
#include <string>
#include <vector>

#include "framework/editor/editor_abi.h"

namespace editor_test {

// One Xvfb with a display number of its own (-displayfd), for the life of
// the object; DISPLAY names it meanwhile.
class PrivateDisplay {
public:
    PrivateDisplay();
    ~PrivateDisplay();
    bool running() const { return number >= 0; }
    const std::string& name() const { return displayName; }

private:
    int pid = -1;
    int number = -1;
    std::string displayName;
};

// What the editor did through the link, in order.
struct LinkEvent {
    enum Kind { Begin, Set, End, Program };
    Kind kind;
    int32_t index;
    float value;
};

// A plug-in as the editor sees it: values, program and display, and the
// record of every edit.
struct RecordingLink {
    RecordingLink();
    mpc_editor_link link{};
    std::vector<float> values;  // normalised, by parameter index
    float bypass = 0.0f;
    int32_t program = 0;
    std::vector<float> display;  // what read_display answers; empty: nothing yet
    std::vector<LinkEvent> events;
    bool acceptResize = true;
    int32_t openGestures = 0;  // begun and not yet ended
};

// The host's window the editor embeds in, mapped on `display`.
class ParentWindow {
public:
    ParentWindow(uint32_t width, uint32_t height);
    ~ParentWindow();
    Display* display() const { return connection; }
    Window window() const { return handle; }
    // The window's pixels now, as an RGB24 image (caller destroys).
    cairo_surface_t* capture(uint32_t width, uint32_t height) const;

private:
    Display* connection = nullptr;
    Window handle = 0;
};

// 0xRRGGBB of one pixel of an RGB24 image.
uint32_t pixel(cairo_surface_t* image, int x, int y);

}  // namespace editor_test
