// The VST3 editor view: an IPlugView over the effect's editor module,
// embedded in the host's X11 window (X11EmbedWindowID) and driven from the
// host's run loop (the IRunLoop its IPlugFrame offers): a timer for the
// editor's idle and the display connection's descriptor.
#pragma once

#include "framework/editor/editor_abi.h"
#include "framework/vst3/abi.h"

namespace mpc {

// [main-thread] A view that keeps `owner` referenced while it lives and
// gives the editor `link` (whose request_resize it answers itself through
// the frame); null when out of memory. The host owns the one reference.
vst3::IPlugView* makeEditorView(const mpc_editor_api& api, const mpc_editor_link& link,
                                vst3::FUnknown* owner);

// The editor's idle period in the host's run loop, about 30 a second.
constexpr uint64_t kEditorTimerMilliseconds = 33;

}  // namespace mpc
