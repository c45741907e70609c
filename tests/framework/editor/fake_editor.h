// A stand-in editor module for the format glue's tests: implements the
// editor interface without a display, records what the glue asks of it, and
// lets a test act as the user (gestures, programs, resize requests) through
// the link the glue gave it. The test reaches these functions by opening the
// module the plug-in loaded (same path, so the same copy).
#pragma once

#include <stdint.h>

#include "framework/editor/editor_abi.h"

extern "C" {

struct fake_editor_record {
    int32_t opened;  // successful opens so far
    int32_t closed;
    int32_t live;  // open now
    int32_t idles;
    unsigned long parent;    // of the last open
    double scale;            // last open or set_scale
    uint32_t width, height;  // last set_size
    int32_t set_sizes;
};

// The record so far; reset() zeroes it and the refusal switch.
typedef const fake_editor_record* (*fake_editor_record_fn)();
typedef void (*fake_editor_reset_fn)();
// Nonzero: open() fails as a module without its display libraries would.
typedef void (*fake_editor_refuse_fn)(int32_t refuse);
// The link of the editor opened last (null when none is open).
typedef const mpc_editor_link* (*fake_editor_link_fn)();
}

// Default size at scale 1, and the aspect constrain_size keeps.
constexpr uint32_t kFakeWidth = 800;
constexpr uint32_t kFakeHeight = 480;
