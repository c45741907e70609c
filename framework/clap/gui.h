// The CLAP editor: the clap.gui extension over the effect's editor module,
// embedded only, with the x11 API, driven by the host's timer-support (and
// posix-fd-support, where offered, for the display connection).
//
// An edit in the editor takes effect at once (the one commit step) and is
// handed to the audio side as one word per parameter; the next process() or
// params.flush() tells the host with gesture begin, value and gesture end
// events, as CLAP wants the host told. The editor asks for that flush.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "framework/clap/abi.h"
#include "framework/editor/editor_abi.h"
#include "framework/plugin.h"

namespace mpc {

// [main-thread] writes, [audio-thread] reads: what the host has yet to hear of
// the editor's edits, per parameter.
class ClapEditorEdits {
public:
    explicit ClapEditorEdits(int32_t numParameters);
    // [main-thread]
    void begin(int32_t index);
    void changed(int32_t index);
    void end(int32_t index);
    // [audio-thread] Also in a flush. The events the host has not heard yet,
    // the value as the plug-in now has it; nothing when nothing changed.
    void deliver(const Plugin& plugin, const ClapOutputEvents* out);

private:
    // Per parameter: bit 31 a gesture open, bits 16..30 gestures begun, bits
    // 0..15 values set, each counted modulo its width.
    static constexpr uint32_t kOpen = 1u << 31;
    std::vector<std::atomic<uint32_t>> words;
    std::vector<uint32_t> shown;    // main side: the word last stored
    std::vector<uint32_t> heard;    // audio side: the word the host has heard
    std::vector<uint8_t> hostOpen;  // audio side: a gesture the host has open
    std::atomic<bool> pending{false};
};

// The editor side of one instance.
struct ClapEditorState {
    const ClapHost* host = nullptr;
    Plugin* plugin = nullptr;
    const ClapHostParams* hostParams = nullptr;
    const ClapHostGui* hostGui = nullptr;
    const ClapHostTimerSupport* hostTimers = nullptr;
    const ClapHostPosixFdSupport* hostFds = nullptr;
    std::unique_ptr<ClapEditorEdits> edits;

    const mpc_editor_api* api = nullptr;  // between create and destroy
    mpc_editor_link link{};
    mpc_editor* editor = nullptr;  // between set_parent and destroy
    double scale = 1.0;
    uint32_t width = 0, height = 0;  // a size the host set before set_parent
    ClapId timer = kClapInvalidId;
    int fd = -1;
};

// [main-thread] From the instance's init: the host's extensions and the
// link the editor will get.
void clapEditorInit(ClapEditorState& state, const ClapHost* host, Plugin& plugin,
                    const ClapHostParams* hostParams);
// [main-thread] From destroy: closes what is open.
void clapEditorDestroy(ClapEditorState& state);

// The instance's editor state (adapter.cpp); null for a null plug-in.
ClapEditorState* clapEditorOf(const ClapPlugin* clap);

extern const ClapPluginGui kClapGui;
extern const ClapPluginTimerSupport kClapTimerSupport;
extern const ClapPluginPosixFdSupport kClapPosixFdSupport;

// The editor's idle period, about 30 a second.
constexpr uint32_t kClapEditorTimerMs = 33;

}  // namespace mpc
