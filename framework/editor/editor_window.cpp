#include "framework/editor/editor_window.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "framework/editor/display_libraries.h"
// clang-format off
#include <sys/ipc.h>
#include <sys/shm.h>
// clang-format on

namespace mpc::editor {

namespace {

constexpr unsigned long kDoubleClickMs = 400;
constexpr int kDoubleClickDistance = 4;  // pixels
constexpr long kEventMask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                            KeyPressMask | StructureNotifyMask | FocusChangeMask;

// Xlib's default error handler ends the process. While the window is made
// or destroyed (its parent may be gone by then), this one notes the error
// instead; Xlib calls it on this thread, inside the XSync that follows.
bool creationFailed = false;
int noteError(Display*, XErrorEvent*) {
    creationFailed = true;
    return 0;
}

Rect united(const Rect& a, const Rect& b) {
    const double x = std::min(a.x, b.x);
    const double y = std::min(a.y, b.y);
    return Rect{x, y, std::max(a.right(), b.right()) - x, std::max(a.bottom(), b.bottom()) - y};
}

// Adds r to a list of rectangles, merging it into one it overlaps, so that a
// burst of changes to one widget draws it once.
void addRect(std::vector<Rect>& list, const Rect& r) {
    for (Rect& existing : list) {
        if (existing.intersects(r)) {
            existing = united(existing, r);
            return;
        }
    }
    list.push_back(r);
}

}  // namespace

EditorWindow::EditorWindow(const DisplayLibraries& libraries, Display* connection, double logicalW,
                           double logicalH)
    : lib(libraries), display(connection), logicalWidth(logicalW), logicalHeight(logicalH) {}

std::unique_ptr<EditorWindow> EditorWindow::open(const DisplayLibraries& libraries,
                                                 unsigned long parent, uint32_t width,
                                                 uint32_t height, double logicalWidth,
                                                 double logicalHeight) {
    if (parent == 0 || width == 0 || height == 0) return nullptr;
    Display* display = libraries.XOpenDisplay(nullptr);
    if (display == nullptr) return nullptr;
    std::unique_ptr<EditorWindow> window(
        new EditorWindow(libraries, display, logicalWidth, logicalHeight));
    const int screen = libraries.XDefaultScreen(display);
    window->visual = libraries.XDefaultVisual(display, screen);
    // The parent may have another visual (a compositing host's); naming our
    // own visual, colormap and border keeps the window valid under any parent.
    XSetWindowAttributes attributes{};
    attributes.colormap = libraries.XDefaultColormap(display, screen);
    attributes.border_pixel = 0;
    attributes.background_pixmap = None;
    attributes.event_mask = kEventMask;
    const auto hostHandler = libraries.XSetErrorHandler(noteError);
    creationFailed = false;
    window->handle = libraries.XCreateWindow(
        display, parent, 0, 0, width, height, 0, libraries.XDefaultDepth(display, screen),
        InputOutput, static_cast<Visual*>(window->visual),
        CWColormap | CWBorderPixel | CWBackPixmap | CWEventMask, &attributes);
    // A parent that does not exist shows up as an error at the next round
    // trip; the host's own handler is back in place before anything else.
    libraries.XSync(display, False);
    libraries.XSetErrorHandler(hostHandler);
    if (creationFailed || window->handle == 0) {
        window->handle = 0;
        return nullptr;
    }
    window->pixelWidth = width;
    window->pixelHeight = height;
    if (!window->makeSurfaces()) return nullptr;
    libraries.XMapWindow(display, window->handle);
    libraries.XFlush(display);
    window->invalidateAll();
    return window;
}

EditorWindow::~EditorWindow() {
    releaseSurfaces();
    const auto hostHandler = lib.XSetErrorHandler(noteError);
    if (gc != nullptr) lib.XFreeGC(display, gc);
    if (handle != 0) lib.XDestroyWindow(display, handle);
    lib.XSync(display, False);
    lib.XSetErrorHandler(hostHandler);
    lib.XCloseDisplay(display);
}

namespace {

bool littleEndian() {
    const uint32_t probe = 1;
    return *reinterpret_cast<const unsigned char*>(&probe) == 1;
}

}  // namespace

// The back buffer in a shared-memory segment the server reads from: each
// frame reaches the server without a copy through its socket. False, with
// nothing left over, where the server or the libraries cannot (a remote
// display, no MIT-SHM).
bool EditorWindow::makeSharedBuffer() {
    if (!lib.sharedMemory || lib.XShmQueryExtension(display) == 0) return false;
    auto* info = new XShmSegmentInfo{};
    XImage* image = lib.XShmCreateImage(display, static_cast<Visual*>(visual), 24, ZPixmap, nullptr,
                                        info, pixelWidth, pixelHeight);
    const int stride = image != nullptr ? image->bytes_per_line : 0;
    if (image == nullptr || image->bits_per_pixel != 32 ||
        stride !=
            lib.cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, static_cast<int>(pixelWidth))) {
        if (image != nullptr) XDestroyImage(image);
        delete info;
        return false;
    }
    info->shmid = shmget(IPC_PRIVATE, static_cast<size_t>(stride) * pixelHeight, IPC_CREAT | 0600);
    void* memory = info->shmid >= 0 ? shmat(info->shmid, nullptr, 0) : reinterpret_cast<void*>(-1);
    bool attached = false;
    if (memory != reinterpret_cast<void*>(-1)) {
        info->shmaddr = image->data = static_cast<char*>(memory);
        info->readOnly = False;
        creationFailed = false;
        const auto hostHandler = lib.XSetErrorHandler(noteError);
        attached = lib.XShmAttach(display, info) != 0;
        lib.XSync(display, False);
        lib.XSetErrorHandler(hostHandler);
        attached = attached && !creationFailed;
    }
    // Marked for removal now: it goes when both sides have detached, also
    // if this process ends without closing.
    if (info->shmid >= 0) shmctl(info->shmid, IPC_RMID, nullptr);
    if (!attached) {
        if (memory != reinterpret_cast<void*>(-1)) shmdt(memory);
        image->data = nullptr;
        XDestroyImage(image);
        delete info;
        return false;
    }
    backBuffer = lib.cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(memory), CAIRO_FORMAT_RGB24, static_cast<int>(pixelWidth),
        static_cast<int>(pixelHeight), stride);
    shared = image;
    segment = info;
    return true;
}

bool EditorWindow::makeSurfaces() {
    if (gc == nullptr) gc = lib.XCreateGC(display, handle, 0, nullptr);
    // The server must take our pixels as they are: 24 bits in 32, our byte order.
    const bool plainPixels = lib.XDefaultDepth(display, lib.XDefaultScreen(display)) == 24 &&
                             lib.XImageByteOrder(display) == (littleEndian() ? LSBFirst : MSBFirst);
    if (!plainPixels || !makeSharedBuffer()) {
        backBuffer = lib.cairo_image_surface_create(
            CAIRO_FORMAT_RGB24, static_cast<int>(pixelWidth), static_cast<int>(pixelHeight));
    }
    screen =
        lib.cairo_xlib_surface_create(display, handle, static_cast<Visual*>(visual),
                                      static_cast<int>(pixelWidth), static_cast<int>(pixelHeight));
    if (lib.cairo_surface_status(backBuffer) != CAIRO_STATUS_SUCCESS ||
        lib.cairo_surface_status(screen) != CAIRO_STATUS_SUCCESS) {
        releaseSurfaces();
        return false;
    }
    // Without shared memory: copying through cairo makes a new upload image
    // every frame; an X image over the back buffer's own pixels costs only
    // the socket write.
    if (plainPixels && shared == nullptr) {
        shared = lib.XCreateImage(
            display, static_cast<Visual*>(visual), 24, ZPixmap, 0,
            reinterpret_cast<char*>(lib.cairo_image_surface_get_data(backBuffer)), pixelWidth,
            pixelHeight, 32, lib.cairo_image_surface_get_stride(backBuffer));
        if (shared != nullptr && shared->bits_per_pixel != 32) {
            shared->data = nullptr;
            XDestroyImage(shared);
            shared = nullptr;
        }
    }
    return true;
}

void EditorWindow::releaseSurfaces() {
    // cairo returns a shared error surface on failure; destroying it is allowed.
    if (backBuffer != nullptr) lib.cairo_surface_destroy(backBuffer);
    if (screen != nullptr) lib.cairo_surface_destroy(screen);
    backBuffer = nullptr;
    screen = nullptr;
    if (segment != nullptr) {
        auto* info = static_cast<XShmSegmentInfo*>(segment);
        const auto hostHandler = lib.XSetErrorHandler(noteError);
        lib.XShmDetach(display, info);
        lib.XSync(display, False);
        lib.XSetErrorHandler(hostHandler);
        shmdt(info->shmaddr);
        delete info;
        segment = nullptr;
    }
    if (shared != nullptr) {
        shared->data = nullptr;  // the back buffer's or the segment's, released above
        XDestroyImage(shared);
        shared = nullptr;
    }
}

int32_t EditorWindow::connectionFd() const { return lib.XConnectionNumber(display); }

void EditorWindow::invalidate(const Rect& logical) { addRect(dirty, logical); }

void EditorWindow::takeKeyboardFocus() {
    lib.XSetInputFocus(display, handle, RevertToParent, CurrentTime);
}

void EditorWindow::resize(uint32_t width, uint32_t height) {
    if (width == 0 || height == 0 || (width == pixelWidth && height == pixelHeight)) return;
    lib.XResizeWindow(display, handle, width, height);
    releaseSurfaces();
    pixelWidth = width;
    pixelHeight = height;
    makeSurfaces();
    dirty.clear();
    exposed.clear();
    invalidateAll();
}

void EditorWindow::idle() {
    // One look at the connection, then what that read brought: each further
    // look would cost a system call a frame.
    for (int pending = lib.XPending(display); pending > 0;
         pending = lib.XEventsQueued(display, QueuedAlready)) {
        XEvent event;
        lib.XNextEvent(display, &event);
        handle_(event);
    }
    if (content != nullptr) content->poll();
    paintDirty();
}

void EditorWindow::handle_(XEvent& event) {
    switch (event.type) {
        case Expose: {
            const XExposeEvent& e = event.xexpose;
            addRect(exposed, Rect{static_cast<double>(e.x), static_cast<double>(e.y),
                                  static_cast<double>(e.width), static_cast<double>(e.height)});
            break;
        }
        case ConfigureNotify:
            // The host resized the window itself (some do, instead of asking).
            if (event.xconfigure.window == handle)
                resize(static_cast<uint32_t>(event.xconfigure.width),
                       static_cast<uint32_t>(event.xconfigure.height));
            break;
        case ButtonPress:
        case ButtonRelease: {
            const XButtonEvent& b = event.xbutton;
            const bool wheel = b.button >= Button4 && b.button <= 7;
            if (wheel) {
                // Wheels press and release each notch; one notch is one step.
                if (event.type == ButtonPress && b.button <= Button5)
                    pointerEvent(PointerEvent::Kind::Wheel, b.x, b.y, b.button == Button4 ? 1 : -1,
                                 b.state, b.time);
            } else {
                pointerEvent(event.type == ButtonPress ? PointerEvent::Kind::Press
                                                       : PointerEvent::Kind::Release,
                             b.x, b.y, static_cast<int>(b.button), b.state, b.time);
            }
            break;
        }
        case MotionNotify: {
            // Only the latest position of a burst of motion matters.
            XEvent latest = event;
            while (lib.XEventsQueued(display, QueuedAlready) > 0) {
                XEvent next;
                lib.XNextEvent(display, &next);
                if (next.type != MotionNotify) {
                    pointerEvent(PointerEvent::Kind::Motion, latest.xmotion.x, latest.xmotion.y, 0,
                                 latest.xmotion.state, latest.xmotion.time);
                    handle_(next);
                    return;
                }
                latest = next;
            }
            pointerEvent(PointerEvent::Kind::Motion, latest.xmotion.x, latest.xmotion.y, 0,
                         latest.xmotion.state, latest.xmotion.time);
            break;
        }
        case KeyPress: {
            KeyEvent key;
            char typed[16] = {};
            KeySym sym = 0;
            const int length =
                lib.XLookupString(&event.xkey, typed, sizeof typed - 1, &sym, nullptr);
            key.key = sym;
            if (length > 0) key.text.assign(typed, static_cast<size_t>(length));
            key.shift = (event.xkey.state & ShiftMask) != 0;
            key.control = (event.xkey.state & ControlMask) != 0;
            if (content != nullptr) content->key(key);
            break;
        }
        default: break;
    }
}

void EditorWindow::pointerEvent(PointerEvent::Kind kind, int x, int y, int buttonOrWheel,
                                unsigned state, unsigned long time) {
    PointerEvent event;
    event.kind = kind;
    const double z = zoom();
    event.x = x / z;
    event.y = y / z;
    event.shift = (state & ShiftMask) != 0;
    event.control = (state & ControlMask) != 0;
    if (kind == PointerEvent::Kind::Wheel) {
        event.wheel = buttonOrWheel;
    } else {
        event.button = buttonOrWheel;
    }
    // A press, a move away, a press: a drag and a click, not a double click.
    if (kind == PointerEvent::Kind::Motion && (std::abs(x - lastPressX) > kDoubleClickDistance ||
                                               std::abs(y - lastPressY) > kDoubleClickDistance))
        lastPressButton = 0;
    if (kind == PointerEvent::Kind::Press) {
        event.doubleClick = buttonOrWheel == lastPressButton &&
                            time - lastPressTime <= kDoubleClickMs &&
                            std::abs(x - lastPressX) <= kDoubleClickDistance &&
                            std::abs(y - lastPressY) <= kDoubleClickDistance;
        // A third press starts a new pair.
        lastPressButton = event.doubleClick ? 0 : buttonOrWheel;
        lastPressTime = time;
        lastPressX = x;
        lastPressY = y;
        takeKeyboardFocus();
    }
    if (content != nullptr) content->pointer(event);
}

void EditorWindow::paintDirty() {
    if (backBuffer == nullptr) return;
    if (!dirty.empty() && content != nullptr) {
        const double z = zoom();
        cairo_t* cr = lib.cairo_create(backBuffer);
        lib.cairo_scale(cr, z, z);
        Painter painter(lib, cr);
        for (const Rect& area : dirty) {
            // Whole pixels, so that antialiased edges are drawn over in full.
            const double x0 = std::floor(area.x * z) / z;
            const double y0 = std::floor(area.y * z) / z;
            const Rect snapped{x0, y0, std::ceil(area.right() * z) / z - x0,
                               std::ceil(area.bottom() * z) / z - y0};
            lib.cairo_save(cr);
            lib.cairo_rectangle(cr, snapped.x, snapped.y, snapped.w, snapped.h);
            lib.cairo_clip(cr);
            content->paint(painter, snapped);
            lib.cairo_restore(cr);
            addRect(exposed, Rect{snapped.x * z, snapped.y * z, snapped.w * z, snapped.h * z});
        }
        lib.cairo_destroy(cr);
        ++paints;
    }
    dirty.clear();
    if (exposed.empty()) return;
    lib.cairo_surface_flush(backBuffer);
    if (shared != nullptr) {
        for (const Rect& r : exposed) {
            const int x0 = std::max(0, static_cast<int>(std::floor(r.x)));
            const int y0 = std::max(0, static_cast<int>(std::floor(r.y)));
            const int x1 =
                std::min(static_cast<int>(pixelWidth), static_cast<int>(std::ceil(r.right())));
            const int y1 =
                std::min(static_cast<int>(pixelHeight), static_cast<int>(std::ceil(r.bottom())));
            if (x1 <= x0 || y1 <= y0) continue;
            const unsigned w = static_cast<unsigned>(x1 - x0);
            const unsigned h = static_cast<unsigned>(y1 - y0);
            if (segment != nullptr) {
                lib.XShmPutImage(display, handle, gc, shared, x0, y0, x0, y0, w, h, False);
            } else {
                lib.XPutImage(display, handle, gc, shared, x0, y0, x0, y0, w, h);
            }
        }
        exposed.clear();
        // The server reads a shared buffer when it gets to the request: until
        // it has, the next frame must not draw into it.
        if (segment != nullptr) {
            lib.XSync(display, False);
        } else {
            lib.XFlush(display);
        }
        return;
    }
    cairo_t* cr = lib.cairo_create(screen);
    lib.cairo_set_source_surface(cr, backBuffer, 0.0, 0.0);
    lib.cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    for (const Rect& r : exposed) lib.cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    lib.cairo_fill(cr);
    lib.cairo_destroy(cr);
    lib.cairo_surface_flush(screen);
    exposed.clear();
    lib.XFlush(display);
}

}  // namespace mpc::editor
