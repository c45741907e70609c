#include "framework/editor/painter.h"

#include <cmath>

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
    const double rad = std::fmin(radius, 0.5 * std::fmin(r.w, r.h));
    lib.cairo_new_sub_path(cr);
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
    lib.cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                               bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    lib.cairo_set_font_size(cr, size);
    cairo_text_extents_t extents;
    lib.cairo_text_extents(cr, s.c_str(), &extents);
    return extents.x_advance;
}

double Painter::text(const std::string& s, double x, double y, double size, Colour c, Align align,
                     bool bold) {
    const double width = textWidth(s, size, bold);
    const double left =
        align == Align::Left ? x : (align == Align::Centre ? x - 0.5 * width : x - width);
    setColour(c);
    lib.cairo_move_to(cr, left, y);
    lib.cairo_show_text(cr, s.c_str());
    return width;
}

}  // namespace mpc::editor
