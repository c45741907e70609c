/*
 * Stands in for the editor module without a display: open allocates an Editor holding the host's
 * link, its scaled size and a nonblocking pipe, and hands it to the host as an opaque mpc_editor
 * pointer that of() casts back. Each entry point updates one module-wide record, which the
 * exported functions let a test read, zero or switch into refusing opens. The editor from open
 * must reach close exactly once, and the other calls use it in between.
 */
#include "tests/framework/editor/fake_editor.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace {

// Shared by every editor, so live stays opened minus closed.
fake_editor_record record{};
bool refusing = false;
// Cleared only when the editor that set it closes; an older editor closing leaves it pointing at
// the newer one's link.
const mpc_editor_link* lastLink = nullptr;

struct Editor {
    const mpc_editor_link* link;
    int fds[2];
    uint32_t width, height;
};

// Rounds to nearest: 800 at scale 1.5 gives 1200.
uint32_t scaled(uint32_t size, double scale) {
    return static_cast<uint32_t>(std::lround(size * scale));
}

void defaultSize(double scale, uint32_t* width, uint32_t* height) {
    *width = scaled(kFakeWidth, scale);
    *height = scaled(kFakeHeight, scale);
}

// Aspect kept from the width, between half and four times the default.
void constrainSize(double scale, uint32_t* width, uint32_t* height) {
    // Width is clamped to between half and four times the scaled default, then height follows the
    // 800:480 aspect: at scale 1, width 300 becomes 400 x 240, and 5000 becomes 3200 x 1920.
    const uint32_t w =
        std::min(std::max(*width, scaled(kFakeWidth / 2, scale)), scaled(kFakeWidth * 4, scale));
    *width = w;
    *height = static_cast<uint32_t>(std::lround(double(w) * kFakeHeight / kFakeWidth));
}

mpc_editor* open(const mpc_editor_link* link, unsigned long parent, double scale) {
    // A refused or mismatched open leaves the record untouched.
    if (refusing || link == nullptr || link->abi_version != MPC_EDITOR_ABI_VERSION) return nullptr;
    auto* editor = new Editor{link, {-1, -1}, 0, 0};
    // A readable descriptor, as an X connection's is, for the host's run loop.
    if (pipe2(editor->fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        delete editor;
        return nullptr;
    }
    defaultSize(scale, &editor->width, &editor->height);
    ++record.opened;
    ++record.live;
    record.parent = parent;
    record.scale = scale;
    lastLink = link;
    // The host owns this handle until it passes it to close.
    return reinterpret_cast<mpc_editor*>(editor);
}

Editor* of(mpc_editor* editor) { return reinterpret_cast<Editor*>(editor); }

void close(mpc_editor* editor) {
    Editor* e = of(editor);
    ::close(e->fds[0]);
    ::close(e->fds[1]);
    if (lastLink == e->link) lastLink = nullptr;
    delete e;
    ++record.closed;
    --record.live;
}

int32_t connectionFd(mpc_editor* editor) { return of(editor)->fds[0]; }

// Reads what the real editor reads at each idle, so that races with the
// audio thread show under ThreadSanitizer.
void idle(mpc_editor* editor) {
    ++record.idles;
    const mpc_editor_link* link = of(editor)->link;
    // Parameters 0 to 63, read on every idle.
    for (int32_t i = 0; i < 64; ++i) link->get_value(link->context, i);
    if (link->has_bypass) link->get_value(link->context, MPC_EDITOR_BYPASS);
    link->get_program(link->context);
    float display[16];
    link->read_display(link->context, display, 16);
}

void setSize(mpc_editor* editor, uint32_t width, uint32_t height) {
    of(editor)->width = width;
    of(editor)->height = height;
    record.width = width;
    record.height = height;
    ++record.set_sizes;
}

void setScale(mpc_editor*, double scale) { record.scale = scale; }

void getSize(mpc_editor* editor, uint32_t* width, uint32_t* height) {
    *width = of(editor)->width;
    *height = of(editor)->height;
}

// A fixed value, not a real X window.
unsigned long window(mpc_editor*) { return 0x4242; }

// Initialised in field order of mpc_editor_api, so each entry must keep its position.
const mpc_editor_api api = {FAKE_EDITOR_ABI_VERSION,
                            defaultSize,
                            constrainSize,
                            open,
                            close,
                            connectionFd,
                            idle,
                            setSize,
                            setScale,
                            getSize,
                            window};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) const mpc_editor_api* mpc_editor_entry(uint32_t version) {
    // The other-version build answers anyway, as a careless module might.
    (void)version;
    return &api;
}

__attribute__((visibility("default"))) const fake_editor_record* fake_editor_record_get() {
    return &record;
}

__attribute__((visibility("default"))) void fake_editor_reset() {
    // Open editors and lastLink survive a reset, so live can go negative after a later close.
    record = fake_editor_record{};
    refusing = false;
}

__attribute__((visibility("default"))) void fake_editor_refuse(int32_t refuse) {
    refusing = refuse != 0;
}

__attribute__((visibility("default"))) const mpc_editor_link* fake_editor_link() {
    return lastLink;
}
}
