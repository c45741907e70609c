/*
 * Test scaffolding for the editor. PrivateDisplay starts an Xvfb server for the test's lifetime
 * and points DISPLAY at it, so it must exist before a ParentWindow, whose XOpenDisplay(nullptr)
 * reads DISPLAY. RecordingLink fills the editor link's C callbacks with functions that serve
 * values from its own fields and log each gesture, value and program change in events.
 * ParentWindow maps a window to hold the editor. capture and pixel read back what was drawn as a
 * Cairo RGB24 image.
 */
#include "tests/effect/editor/editor_host.h"

#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace editor_test {

PrivateDisplay::PrivateDisplay() {
    int fds[2];
    // On any failure the constructor returns early and leaves DISPLAY as it was.
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // The server goes with the test, however the test ends, and keeps
        // its chatter (displays other runs hold) out of the test's output.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, STDOUT_FILENO);
        dup2(quiet, STDERR_FILENO);
        // pipe() does not set close-on-exec, so the write end survives execlp. Its number is
        // passed as text for Xvfb to report the display on.
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1200x24",
               "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        // If exec fails, the child leaves at once rather than returning into the test's code.
        _exit(127);
    }
    // With the parent's write end closed, read sees end of file if the server dies without
    // writing.
    close(fds[1]);
    char buffer[32] = {};
    size_t got = 0;
    // Xvfb writes the number and a newline once it accepts connections.
    while (got < sizeof buffer - 1) {
        const ssize_t n = read(fds[0], buffer + got, sizeof buffer - 1 - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
        if (std::memchr(buffer, '\n', got) != nullptr) break;
    }
    close(fds[0]);
    if (got == 0) return;
    // atoi stops at the newline: "5\n" gives 5 and DISPLAY ":5".
    number = std::atoi(buffer);
    displayName = ":" + std::to_string(number);
    // Overwrites any inherited DISPLAY, so later connections reach this server.
    setenv("DISPLAY", displayName.c_str(), 1);
}

PrivateDisplay::~PrivateDisplay() {
    if (pid > 0) {
        // Stops the server and reaps it, so no zombie is left behind.
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

namespace {

// context is the RecordingLink the constructor stored in link.context.
RecordingLink& self(void* context) { return *static_cast<RecordingLink*>(context); }

float& slot(RecordingLink& r, int32_t index) {
    // The bypass index maps to its own field. Any other index goes through at(), which throws
    // std::out_of_range past the parameter count.
    return index == MPC_EDITOR_BYPASS ? r.bypass : r.values.at(static_cast<size_t>(index));
}

}  // namespace

// Values start as a fresh KelvoPhaser's normalized defaults. The callbacks are captureless
// lambdas, usable as C function pointers, that reach the object through link.context = this, so
// the object must stay at its address while the link is in use.
RecordingLink::RecordingLink() {
    kelvo::KelvoPhaser defaults;
    for (int32_t i = 0; i < defaults.numParameters(); ++i)
        values.push_back(defaults.normalizedValue(i));
    link.abi_version = MPC_EDITOR_ABI_VERSION;
    link.context = this;
    link.has_bypass = 1;
    link.get_value = [](void* c, int32_t index) { return slot(self(c), index); };
    link.begin_edit = [](void* c, int32_t index) {
        self(c).events.push_back({LinkEvent::Begin, index, 0.0f});
        // openGestures is begins minus ends; it is zero after balanced gestures.
        ++self(c).openGestures;
    };
    link.set_value = [](void* c, int32_t index, float v) {
        self(c).events.push_back({LinkEvent::Set, index, v});
        slot(self(c), index) = v;
    };
    link.end_edit = [](void* c, int32_t index) {
        self(c).events.push_back({LinkEvent::End, index, 0.0f});
        --self(c).openGestures;
    };
    link.get_program = [](void* c) { return self(c).program; };
    link.set_program = [](void* c, int32_t p) {
        self(c).events.push_back({LinkEvent::Program, p, 0.0f});
        self(c).program = p;
    };
    link.read_display = [](void* c, float* out, int32_t capacity) {
        const auto& d = self(c).display;
        const int32_t n = std::min(capacity, static_cast<int32_t>(d.size()));
        std::copy(d.begin(), d.begin() + n, out);
        return n;
    };
    // The requested size is ignored; the answer follows acceptResize alone.
    link.request_resize = [](void* c, uint32_t, uint32_t) { return self(c).acceptResize ? 1 : 0; };
}

ParentWindow::ParentWindow(uint32_t width, uint32_t height) {
    connection = XOpenDisplay(nullptr);
    if (connection == nullptr) return;
    handle = XCreateSimpleWindow(connection, DefaultRootWindow(connection), 0, 0, width, height, 0,
                                 0, 0);
    XMapWindow(connection, handle);
    // Waits until the server has created and mapped the window before an editor is attached to it.
    XSync(connection, False);
}

ParentWindow::~ParentWindow() {
    if (connection == nullptr) return;
    XDestroyWindow(connection, handle);
    XCloseDisplay(connection);
}

// XSync first, so drawing still queued reaches the server before the read. Each pixel is masked to
// its low 24 bits, the part RGB24 uses. mark_dirty tells Cairo its data was written directly. The
// caller owns the returned surface.
cairo_surface_t* ParentWindow::capture(uint32_t width, uint32_t height) const {
    XSync(connection, False);
    XImage* image = XGetImage(connection, handle, 0, 0, width, height, AllPlanes, ZPixmap);
    cairo_surface_t* surface = cairo_image_surface_create(
        CAIRO_FORMAT_RGB24, static_cast<int>(width), static_cast<int>(height));
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            reinterpret_cast<uint32_t*>(data + y * stride)[x] =
                static_cast<uint32_t>(XGetPixel(image, static_cast<int>(x), static_cast<int>(y))) &
                0xffffffu;
    cairo_surface_mark_dirty(surface);
    XDestroyImage(image);
    return surface;
}

uint32_t pixel(cairo_surface_t* image, int x, int y) {
    const unsigned char* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    // x and y must lie inside the image; the unused top byte is masked off.
    return reinterpret_cast<const uint32_t*>(data + y * stride)[x] & 0xffffffu;
}

}  // namespace editor_test
