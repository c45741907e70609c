// Drawing for the editor's widgets, in logical units on the window's back
// buffer, over the cairo functions bound at run time.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <cairo/cairo.h>

namespace mpc::editor {

struct DisplayLibraries;

struct Rect {
    double x = 0.0;
    double y = 0.0;
    double w = 0.0;
    double h = 0.0;

    bool contains(double px, double py) const {
        return px >= x && px < x + w && py >= y && py < y + h;
    }
    bool intersects(const Rect& o) const {
        return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h;
    }
    Rect inset(double d) const { return Rect{x + d, y + d, w - 2.0 * d, h - 2.0 * d}; }
    double right() const { return x + w; }
    double bottom() const { return y + h; }
    double centreX() const { return x + 0.5 * w; }
    double centreY() const { return y + 0.5 * h; }
};

struct Colour {
    double r;
    double g;
    double b;
    double a = 1.0;
    Colour withAlpha(double alpha) const { return Colour{r, g, b, alpha}; }
};

// One calm palette for every editor of the framework.
namespace palette {
constexpr Colour kBackground{0.114, 0.129, 0.145};
constexpr Colour kPanel{0.153, 0.173, 0.192};
constexpr Colour kPanelEdge{0.224, 0.251, 0.275};
constexpr Colour kGrid{0.235, 0.263, 0.290};
constexpr Colour kText{0.871, 0.894, 0.914};
constexpr Colour kDimText{0.565, 0.608, 0.651};
constexpr Colour kTrack{0.259, 0.290, 0.318};
constexpr Colour kAccent{0.337, 0.800, 0.718};     // left channel, values
constexpr Colour kSecondary{0.910, 0.651, 0.353};  // right channel
constexpr Colour kFocus{0.561, 0.737, 0.965};
}  // namespace palette

enum class Align { Left, Centre, Right };

class Painter {
public:
    Painter(const DisplayLibraries& libraries, cairo_t* context) : lib(libraries), cr(context) {}

    void fillRect(const Rect& r, Colour c);
    void roundedRect(const Rect& r, double radius);  // path only
    void fillRounded(const Rect& r, double radius, Colour c);
    void strokeRounded(const Rect& r, double radius, double width, Colour c);
    void line(double x0, double y0, double x1, double y1, double width, Colour c);
    // Text with its baseline at y; returns its advance width.
    double text(const std::string& s, double x, double y, double size, Colour c,
                Align align = Align::Left, bool bold = false);
    double textWidth(const std::string& s, double size, bool bold = false);
    void setColour(Colour c);
    // A curve with one point per pixel column, written straight into the
    // image being drawn (an RGB24 image with logical units of `zoom` pixels):
    // a vertical, antialiased span per column, far cheaper than a stroked
    // path of as many points. deviceY[k] is the curve's y, in pixels, at the
    // middle of column firstColumn + k; only pixels within `clip` (logical)
    // change.
    void columnCurve(const Rect& clip, double zoom, int firstColumn,
                     const std::vector<float>& deviceY, double thickness, Colour c);

    const DisplayLibraries& lib;
    cairo_t* const cr;
};

// A picture of an area that changes seldom (a panel's frame, grid and
// labels), drawn once into an image of the window's pixels and copied from
// there while only what lies over it moves.
class CachedLayer {
public:
    // `background`: what the layer is drawn on, so the picture is opaque and
    // copies as plain pixels.
    CachedLayer(const Rect& area, Colour background) : bounds(area), underneath(background) {}
    ~CachedLayer();
    CachedLayer(const CachedLayer&) = delete;
    CachedLayer& operator=(const CachedLayer&) = delete;

    // The next paint draws the picture again.
    void invalidate() { valid = false; }
    // Copies the picture to `painter` (whose units are logical, `zoom`
    // pixels each), drawing it with `draw`, in the same units, first when
    // it is invalid or the zoom changed.
    void paint(Painter& painter, double zoom, const std::function<void(Painter&)>& draw);

private:
    const Rect bounds;
    const Colour underneath;
    const DisplayLibraries* lib = nullptr;
    cairo_surface_t* image = nullptr;
    double imageZoom = 0.0;
    bool valid = false;
};

}  // namespace mpc::editor
