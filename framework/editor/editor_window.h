// EditorWindow: an X11 child window of a host's window, drawn with cairo
// into a back buffer of its own size and copied to the screen where it
// changed. Its content draws in logical units; the window maps them to its
// physical size, so any size the host gives stays sharp.
//
// [main-thread] Everything here runs on the host's UI thread, from the
// editor's entry points; one display connection per window.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/editor/painter.h"

// Xlib's types, declared as Xlib declares them (its header stays in the .cpp).
typedef struct _XDisplay Display;
union _XEvent;
struct _XImage;
struct _XGC;

namespace mpc::editor {

struct PointerEvent {
    enum class Kind { Press, Release, Motion, Wheel };
    Kind kind = Kind::Motion;
    double x = 0.0;  // logical units
    double y = 0.0;
    int button = 0;  // 1 left, 2 middle, 3 right
    int wheel = 0;   // +1 up, -1 down
    bool shift = false;
    bool control = false;
    bool doubleClick = false;  // a second press of the same button, soon and near
};

struct KeyEvent {
    unsigned long key = 0;  // the X11 KeySym
    std::string text;       // what the key types, UTF-8; empty for none
    bool shift = false;
    bool control = false;
};

// What a window shows. The window calls these from its own entry points.
class EditorContent {
public:
    virtual ~EditorContent() = default;
    // Draws everything that intersects `area` (logical); drawing outside it
    // is clipped away.
    virtual void paint(Painter& painter, const Rect& area) = 0;
    virtual void pointer(const PointerEvent& event) = 0;
    virtual void key(const KeyEvent& event) = 0;
    // Reads what the content shows from its sources and invalidates what changed.
    virtual void poll() = 0;
};

class EditorWindow {
public:
    // Null, with nothing left open, when the display or the window cannot be
    // had. logicalWidth/Height: the content's coordinate space.
    static std::unique_ptr<EditorWindow> open(const DisplayLibraries& libraries,
                                              unsigned long parent, uint32_t width, uint32_t height,
                                              double logicalWidth, double logicalHeight);
    ~EditorWindow();
    EditorWindow(const EditorWindow&) = delete;
    EditorWindow& operator=(const EditorWindow&) = delete;

    void setContent(EditorContent* shown) { content = shown; }
    void invalidate(const Rect& logical);
    void invalidateAll() { invalidate(Rect{0.0, 0.0, logicalWidth, logicalHeight}); }
    // Handles pending events, polls the content, draws and shows what changed.
    void idle();
    void resize(uint32_t width, uint32_t height);
    void takeKeyboardFocus();

    int32_t connectionFd() const;
    unsigned long window() const { return handle; }
    uint32_t width() const { return pixelWidth; }
    uint32_t height() const { return pixelHeight; }
    // The content's coordinate space.
    Rect logicalArea() const { return Rect{0.0, 0.0, logicalWidth, logicalHeight}; }
    // Physical pixels per logical unit.
    double zoom() const { return pixelWidth / logicalWidth; }
    // Times the back buffer was drawn to, for tests of idle drawing.
    uint64_t paintCount() const { return paints; }

private:
    EditorWindow(const DisplayLibraries& libraries, Display* display, double logicalWidth,
                 double logicalHeight);
    void handle_(union _XEvent& event);
    void pointerEvent(PointerEvent::Kind kind, int x, int y, int button, unsigned state,
                      unsigned long time);
    bool makeSurfaces();
    void releaseSurfaces();
    void paintDirty();

    const DisplayLibraries& lib;
    Display* display;
    unsigned long handle = 0;
    void* visual = nullptr;  // the screen's default Visual
    const double logicalWidth;
    const double logicalHeight;
    uint32_t pixelWidth = 0;
    uint32_t pixelHeight = 0;
    cairo_surface_t* backBuffer = nullptr;
    cairo_surface_t* screen = nullptr;
    // The back buffer as an X image, sent with XPutImage where the server
    // takes its pixels as they are (24-bit, same byte order); null: cairo
    // copies instead.
    ::_XImage* shared = nullptr;
    ::_XGC* gc = nullptr;
    // With shared memory: the segment `shared` and the back buffer live in
    // (an XShmSegmentInfo), else null.
    void* segment = nullptr;
    bool makeSharedBuffer();
    std::vector<Rect> dirty;    // logical: content to draw
    std::vector<Rect> exposed;  // physical: back buffer to show again
    EditorContent* content = nullptr;
    uint64_t paints = 0;
    // The last press, for double clicks.
    unsigned long lastPressTime = 0;
    int lastPressButton = 0;
    int lastPressX = 0;
    int lastPressY = 0;
};

}  // namespace mpc::editor
