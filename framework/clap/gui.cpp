/*
 * Connects an editor module to a CLAP instance. The gui, timer-support and posix-fd-support tables
 * at the end route host calls through the instance's ClapEditorState, and linkTo gives the editor
 * callbacks that read and change the effect. Editor edits are never pushed to the host from those
 * callbacks: ClapEditorEdits records them in per-parameter atomic words, and deliver, given a host
 * output event queue, turns them into gesture and value events. The size, scale and parent slots
 * fail until create has succeeded; set_parent opens the editor, and a host timer, plus a file
 * descriptor where the host offers one, keeps it drawn through idle.
 */
#include "framework/clap/gui.h"

#include <cstring>

#include "framework/editor/loader.h"
#include "framework/plugin_access.h"

namespace mpc {

// ------------------------------------------------------------------ edits

ClapEditorEdits::ClapEditorEdits(int32_t numParameters)
    : words(static_cast<size_t>(numParameters)),
      shown(static_cast<size_t>(numParameters)),
      heard(static_cast<size_t>(numParameters)),
      hostOpen(static_cast<size_t>(numParameters)) {}

// A word holds three things: the kOpen flag, a gesture count in bits 16 to 30 and a change count
// in bits 0 to 15. shown is the editor side's own copy, so it is read and written without atomics,
// and words only publishes it. For example, 0x00020005 (closed, two gestures, five changes)
// becomes kOpen | 0x00030005; the count wraps after 0x7FFF.
void ClapEditorEdits::begin(int32_t index) {
    uint32_t& w = shown[static_cast<size_t>(index)];
    w = kOpen | (((w >> 16) + 1) & 0x7FFFu) << 16 | (w & 0xFFFFu);
    // The word is stored before pending with release order, so whoever sees pending set by an
    // acquire also sees this word.
    words[static_cast<size_t>(index)].store(w, std::memory_order_release);
    pending.store(true, std::memory_order_release);
}

// Only the low half moves, wrapping to zero: 0x0003FFFF becomes 0x00030000, and the gesture count
// and kOpen are kept.
void ClapEditorEdits::changed(int32_t index) {
    uint32_t& w = shown[static_cast<size_t>(index)];
    w = (w & 0xFFFF0000u) | ((w + 1) & 0xFFFFu);
    words[static_cast<size_t>(index)].store(w, std::memory_order_release);
    pending.store(true, std::memory_order_release);
}

// Clearing kOpen leaves both counts unchanged, so deliver tells a closed gesture from an open one
// by the flag alone.
void ClapEditorEdits::end(int32_t index) {
    uint32_t& w = shown[static_cast<size_t>(index)];
    w &= ~kOpen;
    words[static_cast<size_t>(index)].store(w, std::memory_order_release);
    pending.store(true, std::memory_order_release);
}

namespace {

// False when the queue is absent or full; the caller then keeps the edit for a later call.
bool push(const ClapOutputEvents* out, const ClapEventHeader& header) {
    return out != nullptr && out->tryPush != nullptr && out->tryPush(out, &header);
}

bool pushGesture(const ClapOutputEvents* out, uint16_t type, ClapId id) {
    ClapEventParamGesture event{};
    // Time 0 puts the event at the start of the block; the event is built on the stack, so the
    // host's tryPush must copy it before returning.
    event.header = ClapEventHeader{sizeof event, 0, kClapCoreEventSpace, type, 0};
    event.paramId = id;
    return push(out, event.header);
}

bool pushValue(const ClapOutputEvents* out, ClapId id, double plain) {
    ClapEventParamValue event{};
    event.header = ClapEventHeader{sizeof event, 0, kClapCoreEventSpace, kClapEventParamValue, 0};
    event.paramId = id;
    // -1 in note, port, channel and key is CLAP's wildcard: the value applies to the parameter as
    // a whole.
    event.noteId = -1;
    event.portIndex = -1;
    event.channel = -1;
    event.key = -1;
    event.value = plain;
    return push(out, event.header);
}

}  // namespace

// Compares each published word with heard, the last word fully sent for that parameter. Several
// changes made since then collapse into one value event carrying the value current now, not the
// values in between. The exchange clears pending first, so an edit made while the loop runs sets
// it again and is picked up on the next call.
void ClapEditorEdits::deliver(const Plugin& plugin, const ClapOutputEvents* out) {
    if (out == nullptr || !pending.exchange(false, std::memory_order_acquire)) return;
    bool undelivered = false;
    for (size_t i = 0; i < words.size(); ++i) {
        const uint32_t now = words[i].load(std::memory_order_acquire);
        const uint32_t before = heard[i];
        if (now == before) continue;
        // Parameter IDs are the parameter indices.
        const auto id = static_cast<ClapId>(i);
        bool ok = true;
        // A gesture begun since: the one the host has open ends first.
        if ((now & 0x7FFF0000u) != (before & 0x7FFF0000u)) {
            if (hostOpen[i]) ok = pushGesture(out, kClapEventParamGestureEnd, id);
            ok = ok && pushGesture(out, kClapEventParamGestureBegin, id);
            // hostOpen follows what the host has actually been told: it stays false if the begin
            // could not be pushed.
            hostOpen[i] = ok;
        }
        if (ok && (now & 0xFFFFu) != (before & 0xFFFFu))
            ok = pushValue(out, id, PluginAccess::plainValue(plugin, static_cast<int32_t>(i)));
        // A gesture both begun and ended since the last call still sends begin, value and end in
        // that order.
        if (ok && hostOpen[i] && (now & kOpen) == 0) {
            ok = pushGesture(out, kClapEventParamGestureEnd, id);
            // If the end cannot be pushed the gesture stays open at the host and the end is
            // retried.
            hostOpen[i] = !ok;
        }
        // A full queue: the rest waits for the next block.
        if (ok)
            heard[i] = now;
        else
            undelivered = true;
    }
    // Relaxed is enough here: the words themselves were already published with release by the
    // editor side.
    if (undelivered) pending.store(true, std::memory_order_relaxed);
}

// ---------------------------------------------------------------- editor

namespace {

ClapEditorState& of(void* context) { return *static_cast<ClapEditorState*>(context); }

// Guards every index the editor passes, because the per-parameter arrays are indexed without
// checks.
bool validIndex(const ClapEditorState& s, int32_t index) {
    return index >= 0 && index < s.plugin->numParameters();
}

// The host is asked for a flush after each edit: without processing it
// would hear of it only at the next block.
void askForFlush(const ClapEditorState& s) {
    if (s.hostParams != nullptr && s.hostParams->requestFlush != nullptr)
        s.hostParams->requestFlush(s.host);
}

// The link keeps a pointer to the state, so the state must stay at one address while an editor is
// open.
void linkTo(ClapEditorState& s) {
    mpc_editor_link& link = s.link;
    link.abi_version = MPC_EDITOR_ABI_VERSION;
    link.context = &s;
    link.has_bypass = 0;  // CLAP has no bypass parameter of its own
    link.get_value = [](void* c, int32_t index) {
        const ClapEditorState& st = of(c);
        // An out-of-range index reads as 0 instead of failing.
        return validIndex(st, index) ? st.plugin->normalizedValue(index) : 0.0f;
    };
    link.begin_edit = [](void* c, int32_t index) {
        ClapEditorState& st = of(c);
        if (!validIndex(st, index)) return;
        st.edits->begin(index);
        askForFlush(st);
    };
    link.set_value = [](void* c, int32_t index, float normalized) {
        ClapEditorState& st = of(c);
        if (!validIndex(st, index)) return;
        // The value is committed to the effect at once; the host learns of it only when deliver
        // next runs.
        PluginAccess::commitNormalized(*st.plugin, index, normalized);
        st.edits->changed(index);
        askForFlush(st);
    };
    link.end_edit = [](void* c, int32_t index) {
        ClapEditorState& st = of(c);
        if (!validIndex(st, index)) return;
        st.edits->end(index);
        askForFlush(st);
    };
    link.get_program = [](void* c) { return of(c).plugin->currentProgram(); };
    // Every value of the program changes: the host rescans them, as after
    // a preset load.
    link.set_program = [](void* c, int32_t program) {
        ClapEditorState& st = of(c);
        // Out-of-range program numbers are ignored.
        if (program < 0 || program >= st.plugin->programCount()) return;
        PluginAccess::setProgram(*st.plugin, program);
        if (st.hostParams != nullptr && st.hostParams->rescan != nullptr)
            st.hostParams->rescan(st.host, kClapParamRescanValues);
    };
    link.read_display = [](void* c, float* values, int32_t capacity) {
        // A null buffer or a capacity below one reads nothing and returns 0.
        return values == nullptr || capacity < 1
                   ? 0
                   : PluginAccess::readDisplay(*of(c).plugin, values, capacity);
    };
    link.request_resize = [](void* c, uint32_t width, uint32_t height) {
        const ClapEditorState& st = of(c);
        // Returns 1 only when the host offers the gui extension and accepts the new size.
        return st.hostGui != nullptr && st.hostGui->requestResize != nullptr &&
                       st.hostGui->requestResize(st.host, width, height)
                   ? 1
                   : 0;
    };
}

template <typename Extension>
const Extension* hostExtension(const ClapHost* host, const char* id) {
    // Null when there is no host or it has no getExtension slot.
    return host != nullptr && host->getExtension != nullptr
               ? static_cast<const Extension*>(host->getExtension(host, id))
               : nullptr;
}

bool embeddedX11(const char* api, bool isFloating) {
    return api != nullptr && std::strcmp(api, kClapWindowApiX11) == 0 && !isFloating;
}

void closeEditor(ClapEditorState& s) {
    // Only guiCreate, which already requires it, makes hostTimers non-null, and s->fd is set only
    // after the fd extension was checked. Both are unregistered before the editor closes, so the
    // host stops polling the editor's connection first.
    if (s.timer != kClapInvalidId) s.hostTimers->unregisterTimer(s.host, s.timer);
    if (s.fd >= 0) s.hostFds->unregisterFd(s.host, s.fd);
    s.timer = kClapInvalidId;
    s.fd = -1;
    if (s.editor != nullptr) s.api->close(s.editor);
    s.editor = nullptr;
}

// ----------------------------------------------------------- gui slots

// [main-thread]
bool guiIsApiSupported(const ClapPlugin*, const char* api, bool isFloating) {
    return embeddedX11(api, isFloating);
}

// [main-thread]
bool guiGetPreferredApi(const ClapPlugin*, const char** api, bool* isFloating) {
    if (api == nullptr || isFloating == nullptr) return false;
    *api = kClapWindowApiX11;
    *isFloating = false;
    return true;
}

// The module is loaded here, so a host learns at once that there is no
// editor (no module, no display); the host's timers are required to keep it
// drawn. The host's extensions are asked for here, where they are used.
// [main-thread]
bool guiCreate(const ClapPlugin* clap, const char* api, bool isFloating) {
    ClapEditorState* s = clapEditorOf(clap);
    // A second create without a destroy fails, as does any window API other than embedded X11.
    if (s == nullptr || s->api != nullptr || !embeddedX11(api, isFloating)) return false;
    s->hostGui = hostExtension<ClapHostGui>(s->host, kClapExtGui);
    s->hostTimers = hostExtension<ClapHostTimerSupport>(s->host, kClapExtTimerSupport);
    s->hostFds = hostExtension<ClapHostPosixFdSupport>(s->host, kClapExtPosixFdSupport);
    // Timer support is required while fd support is optional; without the timer nothing would call
    // idle.
    if (s->hostTimers == nullptr || s->hostTimers->registerTimer == nullptr ||
        s->hostTimers->unregisterTimer == nullptr)
        return false;
    s->api = editorFor(*s->plugin);
    // A zero size means the host has not yet set one; guiGetSize then falls back to the default
    // size.
    s->width = s->height = 0;
    return s->api != nullptr;
}

// [main-thread]
void guiDestroy(const ClapPlugin* clap) {
    ClapEditorState* s = clapEditorOf(clap);
    if (s == nullptr || s->api == nullptr) return;
    closeEditor(*s);
    // Clearing api lets guiCreate run again.
    s->api = nullptr;
}

// [main-thread]
bool guiSetScale(const ClapPlugin* clap, double scale) {
    ClapEditorState* s = clapEditorOf(clap);
    // The negated range also rejects NaN, which fails both comparisons.
    if (s == nullptr || s->api == nullptr || !(scale >= 0.25 && scale <= 8.0)) return false;
    s->scale = scale;
    if (s->editor != nullptr) s->api->set_scale(s->editor, scale);
    return true;
}

// [main-thread]
bool guiGetSize(const ClapPlugin* clap, uint32_t* width, uint32_t* height) {
    ClapEditorState* s = clapEditorOf(clap);
    if (s == nullptr || s->api == nullptr || width == nullptr || height == nullptr) return false;
    // The open editor decides its own size; before it opens, a size the host set wins over the
    // default for the current scale.
    if (s->editor != nullptr) {
        s->api->get_size(s->editor, width, height);
    } else if (s->width > 0 && s->height > 0) {
        *width = s->width;
        *height = s->height;
    } else {
        s->api->default_size(s->scale, width, height);
    }
    return true;
}

// [main-thread]
bool guiCanResize(const ClapPlugin* clap) {
    const ClapEditorState* s = clapEditorOf(clap);
    return s != nullptr && s->api != nullptr;
}

// [main-thread]
bool guiGetResizeHints(const ClapPlugin* clap, ClapGuiResizeHints* hints) {
    const ClapEditorState* s = clapEditorOf(clap);
    if (s == nullptr || s->api == nullptr || hints == nullptr) return false;
    uint32_t width = 0, height = 0;
    // The hints allow resizing in both directions and keep the aspect ratio of the default size at
    // scale 1.
    s->api->default_size(1.0, &width, &height);
    *hints = ClapGuiResizeHints{true, true, true, width, height};
    return true;
}

// [main-thread]
bool guiAdjustSize(const ClapPlugin* clap, uint32_t* width, uint32_t* height) {
    const ClapEditorState* s = clapEditorOf(clap);
    if (s == nullptr || s->api == nullptr || width == nullptr || height == nullptr) return false;
    // The module adjusts the proposed size in place for the current scale.
    s->api->constrain_size(s->scale, width, height);
    return true;
}

// [main-thread]
bool guiSetSize(const ClapPlugin* clap, uint32_t width, uint32_t height) {
    ClapEditorState* s = clapEditorOf(clap);
    if (s == nullptr || s->api == nullptr || width == 0 || height == 0) return false;
    if (s->editor != nullptr) {
        s->api->set_size(s->editor, width, height);
    } else {
        // Kept until guiSetParent opens the editor and applies it.
        s->width = width;
        s->height = height;
    }
    return true;
}

// [main-thread]
bool guiSetParent(const ClapPlugin* clap, const ClapWindow* window) {
    ClapEditorState* s = clapEditorOf(clap);
    // Fails if an editor is already open, the window is not an embedded X11 one, or the window
    // handle is 0.
    if (s == nullptr || s->api == nullptr || s->editor != nullptr || window == nullptr ||
        !embeddedX11(window->api, false) || window->x11 == 0)
        return false;
    s->editor = s->api->open(&s->link, window->x11, s->scale);
    if (s->editor == nullptr) return false;
    if (!s->hostTimers->registerTimer(s->host, kClapEditorTimerMs, &s->timer)) {
        // Reset before closing so that closeEditor does not unregister a timer that was never
        // registered.
        s->timer = kClapInvalidId;
        closeEditor(*s);
        return false;
    }
    // The editor's connection fd lets the host call idle as soon as there is input; without it
    // only the timer drives idle.
    const int fd = s->api->connection_fd(s->editor);
    if (fd >= 0 && s->hostFds != nullptr && s->hostFds->registerFd != nullptr &&
        s->hostFds->unregisterFd != nullptr &&
        s->hostFds->registerFd(s->host, fd, kClapPosixFdRead))
        s->fd = fd;
    // Applies a size the host set before the window existed.
    if (s->width > 0 && s->height > 0) s->api->set_size(s->editor, s->width, s->height);
    return true;
}

// [main-thread]
bool guiSetTransient(const ClapPlugin*, const ClapWindow*) { return false; }  // never floating
// [main-thread]
void guiSuggestTitle(const ClapPlugin*, const char*) {}
// The embedded window shows and hides with its parent.
// [main-thread]
bool guiShow(const ClapPlugin* clap) { return guiCanResize(clap); }
// [main-thread]
bool guiHide(const ClapPlugin* clap) { return guiCanResize(clap); }

// Does nothing while no editor is open, so timer or fd calls after a close are harmless.
void idle(const ClapPlugin* clap) {
    ClapEditorState* s = clapEditorOf(clap);
    if (s != nullptr && s->editor != nullptr) s->api->idle(s->editor);
}

// [main-thread]
void onTimer(const ClapPlugin* clap, ClapId id) {
    const ClapEditorState* s = clapEditorOf(clap);
    // Timers and fds that belong to something else are ignored.
    if (s != nullptr && id == s->timer) idle(clap);
}

// [main-thread]
void onFd(const ClapPlugin* clap, int fd, uint32_t) {
    const ClapEditorState* s = clapEditorOf(clap);
    if (s != nullptr && fd == s->fd) idle(clap);
}

}  // namespace

// Positional: the order of the slots must follow the layout of ClapPluginGui.
const ClapPluginGui kClapGui{
    guiIsApiSupported, guiGetPreferredApi, guiCreate,         guiDestroy,    guiSetScale,
    guiGetSize,        guiCanResize,       guiGetResizeHints, guiAdjustSize, guiSetSize,
    guiSetParent,      guiSetTransient,    guiSuggestTitle,   guiShow,       guiHide};
const ClapPluginTimerSupport kClapTimerSupport{onTimer};
const ClapPluginPosixFdSupport kClapPosixFdSupport{onFd};

// Must run before any gui slot is called, because those slots read host, plugin and link from this
// state.
void clapEditorInit(ClapEditorState& state, const ClapHost* host, Plugin& plugin,
                    const ClapHostParams* hostParams) {
    state.host = host;
    state.plugin = &plugin;
    state.hostParams = hostParams;
    linkTo(state);
}

// Called at instance teardown; it does what guiDestroy does, in case the host never called it.
void clapEditorDestroy(ClapEditorState& state) {
    if (state.api == nullptr) return;
    closeEditor(state);
    state.api = nullptr;
}

}  // namespace mpc
