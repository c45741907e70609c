/*
 * Implements Painter's drawing calls and CachedLayer's cached picture over cairo functions reached
 * through the DisplayLibraries table. Most calls set the source colour, build a path on the shared
 * context and fill or stroke it. columnCurve instead writes pixels straight into the target image
 * and then tells cairo which box changed. CachedLayer keeps an image sized to its bounds at the
 * last zoom, redraws it through a nested Painter only when it is invalid or the zoom changed, and
 * copies it onto the caller's context in device pixels.
 */
#include "framework/editor/painter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "framework/editor/display_libraries.h"

namespace mpc::editor {

namespace {
constexpr double kPi = 3.141592653589793;
}

void Painter::setColour(Colour c) { lib.cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

void Painter::fillRect(const Rect& r, Colour c) {
    setColour(c);
    lib.cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    lib.cairo_fill(cr);
}

void Painter::roundedRect(const Rect& r, double radius) {
    // The radius is capped at half the shorter side: on a 10 by 4 rect a radius of 5 becomes 2, so
    // the arcs on each short side meet without crossing.
    const double rad = std::fmin(radius, 0.5 * std::fmin(r.w, r.h));
    // A new sub-path keeps the first arc from being joined by a line to whatever current point
    // earlier drawing left.
    lib.cairo_new_sub_path(cr);
    // Quarter arcs run clockwise in cairo's y-down space, from top right through bottom right and
    // bottom left to top left, so the closed path ends where it began.
    lib.cairo_arc(cr, r.right() - rad, r.y + rad, rad, -0.5 * kPi, 0.0);
    lib.cairo_arc(cr, r.right() - rad, r.bottom() - rad, rad, 0.0, 0.5 * kPi);
    lib.cairo_arc(cr, r.x + rad, r.bottom() - rad, rad, 0.5 * kPi, kPi);
    lib.cairo_arc(cr, r.x + rad, r.y + rad, rad, kPi, 1.5 * kPi);
    lib.cairo_close_path(cr);
}

void Painter::fillRounded(const Rect& r, double radius, Colour c) {
    roundedRect(r, radius);
    setColour(c);
    lib.cairo_fill(cr);
}

void Painter::strokeRounded(const Rect& r, double radius, double width, Colour c) {
    roundedRect(r, radius);
    setColour(c);
    lib.cairo_set_line_width(cr, width);
    lib.cairo_stroke(cr);
}

void Painter::line(double x0, double y0, double x1, double y1, double width, Colour c) {
    setColour(c);
    lib.cairo_set_line_width(cr, width);
    lib.cairo_move_to(cr, x0, y0);
    lib.cairo_line_to(cr, x1, y1);
    lib.cairo_stroke(cr);
}

double Painter::textWidth(const std::string& s, double size, bool bold) {
    // Face and size stay set on the shared context; text() relies on this, showing the string with
    // the font that this measurement selected.
    lib.cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                               bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    lib.cairo_set_font_size(cr, size);
    cairo_text_extents_t extents;
    lib.cairo_text_extents(cr, s.c_str(), &extents);
    // The advance, not the inked width, so pieces placed one after another by the returned width
    // sit as typed text would.
    return extents.x_advance;
}

double Painter::text(const std::string& s, double x, double y, double size, Colour c, Align align,
                     bool bold) {
    const double width = textWidth(s, size, bold);
    // With a width of 40 at x 100, the text starts at 100 for Left, 80 for Centre and 60 for
    // Right.
    const double left =
        align == Align::Left ? x : (align == Align::Centre ? x - 0.5 * width : x - width);
    setColour(c);
    lib.cairo_move_to(cr, left, y);
    lib.cairo_show_text(cr, s.c_str());
    return width;
}

void Painter::columnCurve(const Rect& clip, double zoom, int firstColumn,
                          const std::vector<float>& deviceY, double thickness, Colour c) {
    cairo_surface_t* target = lib.cairo_get_target(cr);
    // Flushing first makes pending cairo drawing land before the pixels are read and written; a
    // target without image data draws nothing.
    lib.cairo_surface_flush(target);
    unsigned char* data = lib.cairo_image_surface_get_data(target);
    if (data == nullptr || deviceY.empty()) return;
    const int stride = lib.cairo_image_surface_get_stride(target);
    // Columns are bounded by the image, by the samples given and by the clip in pixels, with ceil
    // and floor keeping only whole pixels inside: a clip at x 10, width 20, zoom 1.5 gives columns
    // 15 to 44.
    const int left = std::max({0, firstColumn, static_cast<int>(std::ceil(clip.x * zoom))});
    const int right = std::min({lib.cairo_image_surface_get_width(target),
                                firstColumn + static_cast<int>(deviceY.size()),
                                static_cast<int>(std::floor(clip.right() * zoom))});
    const int top = std::max(0, static_cast<int>(std::ceil(clip.y * zoom)));
    const int bottom = std::min(lib.cairo_image_surface_get_height(target),
                                static_cast<int>(std::floor(clip.bottom() * zoom)));
    const int last = static_cast<int>(deviceY.size()) - 1;
    const double half = 0.5 * thickness;
    const double source[3] = {c.r * 255.0, c.g * 255.0, c.b * 255.0};
    for (int column = left; column < right; ++column) {
        const int k = column - firstColumn;
        // The line's extent over this column: its own point and half the
        // way to each neighbour, widened by half the thickness.
        const double y = deviceY[static_cast<size_t>(k)];
        // Neighbours are clamped at the ends, so the first and last columns use their own point in
        // place of the missing one.
        const double before = 0.5 * (y + deviceY[static_cast<size_t>(std::max(k - 1, 0))]);
        const double after = 0.5 * (y + deviceY[static_cast<size_t>(std::min(k + 1, last))]);
        const double from = std::min({y, before, after}) - half;
        const double to = std::max({y, before, after}) + half;
        const int first = std::max(top, static_cast<int>(std::floor(from)));
        const int end = std::min(bottom, static_cast<int>(std::ceil(to)));
        for (int row = first; row < end; ++row) {
            // The share of this pixel row inside the span: for a span from 10.3 to 12.6, row 10
            // gets 0.7, row 11 gets 1 and row 12 gets 0.6.
            const double coverage =
                std::min(to, row + 1.0) - std::max(from, static_cast<double>(row));
            const double alpha = c.a * std::clamp(coverage, 0.0, 1.0);
            // RGB24 keeps each pixel in a 32-bit word with red, green and blue in bits 16 to 23, 8
            // to 15 and 0 to 7; the top byte is written as zero.
            uint32_t& pixel = reinterpret_cast<uint32_t*>(data + row * stride)[column];
            uint32_t blended = 0;
            for (int channel = 0; channel < 3; ++channel) {
                const int shift = 16 - 8 * channel;
                const double dst = static_cast<double>((pixel >> shift) & 0xffu);
                // Each channel moves from the old value toward the colour by alpha, and the added
                // 0.5 rounds to the nearest level.
                blended |= static_cast<uint32_t>(dst + (source[channel] - dst) * alpha + 0.5)
                           << shift;
            }
            pixel = blended;
        }
    }
    // The pixels were changed behind cairo's back, so it is told the box; max(0, …) turns an empty
    // range into a zero size, never a negative one.
    lib.cairo_surface_mark_dirty_rectangle(target, left, top, std::max(0, right - left),
                                           std::max(0, bottom - top));
}

CachedLayer::~CachedLayer() {
    if (image != nullptr) lib->cairo_surface_destroy(image);
}

void CachedLayer::paint(Painter& painter, double zoom, const std::function<void(Painter&)>& draw) {
    // Kept for the destructor, which can only free the image through this table.
    lib = &painter.lib;
    // Whole pixels, so that the copy is one to one.
    const double left = std::floor(bounds.x * zoom);
    const double top = std::floor(bounds.y * zoom);
    const int width = static_cast<int>(std::ceil(bounds.right() * zoom) - left);
    const int height = static_cast<int>(std::ceil(bounds.bottom() * zoom) - top);
    // Bounds are fixed, so the image needs a new size only when the zoom changes.
    if (image == nullptr || zoom != imageZoom) {
        if (image != nullptr) lib->cairo_surface_destroy(image);
        image = lib->cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
        imageZoom = zoom;
        valid = false;
    }
    if (!valid) {
        cairo_t* cr = lib->cairo_create(image);
        // Filling with the background first leaves no pixel undrawn, so the RGB24 image copies as
        // plain opaque pixels.
        lib->cairo_set_source_rgba(cr, underneath.r, underneath.g, underneath.b, 1.0);
        lib->cairo_paint(cr);
        // Translating before scaling maps a logical point p to p × zoom − left, so `draw` uses the
        // window's logical coordinates.
        lib->cairo_translate(cr, -left, -top);
        lib->cairo_scale(cr, zoom, zoom);
        Painter layer(*lib, cr);
        draw(layer);
        lib->cairo_destroy(cr);
        lib->cairo_surface_flush(image);
        valid = true;
    }
    cairo_t* cr = painter.cr;
    lib->cairo_save(cr);
    // The identity matrix places the image at device pixels one to one, SOURCE replaces rather
    // than blends, and save and restore give the caller back its matrix and operator.
    lib->cairo_identity_matrix(cr);
    lib->cairo_set_source_surface(cr, image, left, top);
    lib->cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    lib->cairo_rectangle(cr, left, top, width, height);
    lib->cairo_fill(cr);
    lib->cairo_restore(cr);
}

}  // namespace mpc::editor
