/*
 * Keeps the editor's parameter controls (knobs, selectors, switches and the program selector),
 * turns pointer and key input into parameter edits, and draws them with cairo. Each Control caches
 * a normalized value. Edits go out through the editor link as begin_edit, set_value and end_edit,
 * and are also committed to the plug-in, while poll() reads the link back each idle and repaints
 * what moved. Input is routed in a fixed priority: a drag in progress, then an open menu or typed
 * entry, then focus or hit-testing. The menu and the entry are positions in controls, -1 when
 * closed, and opening either one closes the other.
 */
#include "framework/editor/controls.h"

#include <algorithm>
#include <cmath>

#include "framework/plugin_access.h"
// Xlib last (display_libraries.h).
#include <X11/keysym.h>
#include "framework/editor/display_libraries.h"

namespace mpc::editor {

namespace {

constexpr double kPi = 3.141592653589793;
// A knob's travel: from 135 degrees (its minimum) clockwise through 270 degrees.
constexpr double kKnobStart = 0.75 * kPi;
// Cairo angles grow clockwise on screen because y points down, so the arc runs from lower left
// (0.75π) over the top to lower right (2.25π).
constexpr double kKnobSweep = 1.5 * kPi;
// Logical units of drag for the whole range; Shift makes it ten times finer.
constexpr double kDragRange = 200.0;
// Used both for Shift-drags (a 2000-unit range) and for Shift-steps (0.001 instead of 0.01).
constexpr double kFineFactor = 10.0;
constexpr float kStep = 0.01f;  // wheel notch or arrow key, of the range
// The tallest a menu row gets; openMenu shrinks rows so that a long list still fits the window.
constexpr double kMenuRow = 20.0;
constexpr double kRadius = 5.0;

float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

}  // namespace

ParameterControls::ParameterControls(const mpc_editor_link& editorLink, Plugin& effect,
                                     EditorWindow& editorWindow)
    : link(editorLink), plugin(effect), window(editorWindow) {}

// The value is seeded from the link at once, so the first paint shows the current state. The order
// of add() is the Tab order, and in hit-testing the first control containing the point wins.
void ParameterControls::add(int32_t index, ControlKind kind, const Rect& bounds) {
    controls.push_back(Control{index, kind, bounds, readValue(index)});
}

// The first control with this index, or null when none has it.
const Rect* ParameterControls::bounds(int32_t index) const {
    for (const Control& c : controls)
        if (c.index == index) return &c.bounds;
    return nullptr;
}

ParameterControls::Control* ParameterControls::find(int32_t index) {
    for (Control& c : controls)
        if (c.index == index) return &c;
    return nullptr;
}

// 0 when no control has the index.
float ParameterControls::value(int32_t index) const {
    for (const Control& c : controls)
        if (c.index == index) return c.value;
    return 0.0f;
}

// The program control has no parameter value. Link values are clamped into 0..1 before they are
// cached.
float ParameterControls::readValue(int32_t index) const {
    if (index == kProgramControl) return 0.0f;
    return clamp01(link.get_value(link.context, index));
}

// Counts the discrete items: the program count, 2 for bypass, or the number of choices. 0 marks a
// continuous control. Bypass is answered before plugin.parameter() is reached.
int32_t ParameterControls::steps(const Control& c) const {
    if (c.kind == ControlKind::Programs) return plugin.programCount();
    if (c.index == MPC_EDITOR_BYPASS) return 2;
    const Parameter& p = plugin.parameter(c.index);
    return p.type == ParamType::Choice ? static_cast<int32_t>(p.choices.size()) : 0;
}

// Rounds the normalized value to the nearest item. With 4 choices, 0.66 * 3 = 1.98 gives item 2.
// Programs use the stored program number instead.
int32_t ParameterControls::currentItem(const Control& c) const {
    if (c.kind == ControlKind::Programs) return program;
    const int32_t n = steps(c);
    return n > 1 ? static_cast<int32_t>(std::lround(c.value * static_cast<float>(n - 1))) : 0;
}

// A null program name and an out-of-range choice both give an empty string.
std::string ParameterControls::itemName(const Control& c, int32_t item) const {
    if (c.kind == ControlKind::Programs) {
        const char* name = plugin.programName(item);
        return name != nullptr ? name : "";
    }
    if (c.index == MPC_EDITOR_BYPASS) return item != 0 ? "On" : "Off";
    const Parameter& p = plugin.parameter(c.index);
    return item >= 0 && item < static_cast<int32_t>(p.choices.size())
               ? p.choices[static_cast<size_t>(item)]
               : "";
}

// Discrete controls show their item name. Other controls convert the cached value to a plain value
// and let PluginAccess format it. The loop keeps the last matching control, and an unknown index
// gives an empty string.
std::string ParameterControls::valueText(int32_t index) const {
    const Control* c = nullptr;
    for (const Control& each : controls)
        if (each.index == index) c = &each;
    if (c == nullptr) return "";
    if (c->kind == ControlKind::Programs || c->index == MPC_EDITOR_BYPASS)
        return itemName(*c, currentItem(*c));
    const Parameter& p = plugin.parameter(index);
    return PluginAccess::valueText(plugin, index, p.toPlain(c->value));
}

// Called at idle. Returns true when any control's cached value or the program number changed, and
// repaints each control that changed.
bool ParameterControls::poll() {
    bool changed = false;
    for (Control& c : controls) {
        if (c.kind == ControlKind::Programs) {
            const int32_t now = link.get_program(link.context);
            if (now != program) {
                program = now;
                invalidate(c);
                changed = true;
            }
            continue;
        }
        const float now = readValue(c.index);
        if (now != c.value) {
            c.value = now;
            invalidate(c);
            changed = true;
        }
        // Keeps the plug-in's own value in step with what the link reports, for non-negative
        // indices only, and only when the two differ.
        if (c.index >= 0 && plugin.normalizedValue(c.index) != now)
            PluginAccess::commitNormalized(plugin, c.index, now);
    }
    return changed;
}

// --- Edits

void ParameterControls::beginEdit(Control& c) { link.begin_edit(link.context, c.index); }

// Clamps the value and does nothing when it equals the cache. Otherwise it sends the value to the
// link, commits it for non-negative indices and repaints. It opens and closes no gesture, so
// callers bracket it with beginEdit and endEdit.
void ParameterControls::setValue(Control& c, float normalized) {
    const float v = clamp01(normalized);
    if (v == c.value) return;
    c.value = v;
    link.set_value(link.context, c.index, v);
    if (c.index >= 0) PluginAccess::commitNormalized(plugin, c.index, v);
    invalidate(c);
}

void ParameterControls::endEdit(Control& c) { link.end_edit(link.context, c.index); }

// Makes one complete begin, set, end gesture. For the program control the argument carries the
// program number itself, truncated, and not a normalized value.
void ParameterControls::edit(Control& c, float normalized) {
    if (c.kind == ControlKind::Programs) {
        const int32_t item = static_cast<int32_t>(normalized);
        if (item == program) return;
        link.set_program(link.context, item);
        // Stores the program the link reports after the change rather than the one requested, so
        // the display follows the link.
        program = link.get_program(link.context);
        invalidate(c);
        return;
    }
    // Skipped when the clamped value equals the cache, so no empty begin and end pair is sent.
    if (clamp01(normalized) == c.value) return;
    beginEdit(c);
    setValue(c, normalized);
    endEdit(c);
}

void ParameterControls::step(Control& c, int direction, bool fine) {
    const int32_t n = steps(c);
    if (n > 1) {
        const int32_t item = std::clamp(currentItem(c) + direction, 0, n - 1);
        edit(c, c.kind == ControlKind::Programs
                    ? static_cast<float>(item)
                    : static_cast<float>(item) / static_cast<float>(n - 1));
        return;
    }
    const float amount = fine ? kStep / static_cast<float>(kFineFactor) : kStep;
    edit(c, c.value + static_cast<float>(direction) * amount);
}

// A click, Return or Space on a control that is not a knob.
void ParameterControls::activate(Control& c) {
    // Switches and two-item selectors toggle between 0 and 1. Anything else opens the menu, whose
    // position is taken from c's address, so c must be an element of controls.
    const int32_t n = steps(c);
    if (c.kind == ControlKind::Switch || (c.kind == ControlKind::Selector && n == 2)) {
        edit(c, currentItem(c) != 0 ? 0.0f : 1.0f);
        return;
    }
    openMenu(static_cast<int32_t>(&c - controls.data()));
}

// --- Menu

void ParameterControls::openMenu(int32_t position) {
    // Any typed entry is closed first, since the menu and the entry are exclusive.
    closeEntry(false);
    const Control& c = controls[static_cast<size_t>(position)];
    const Rect area = window.logicalArea();
    menu.control = position;
    menu.count = steps(c);
    // max(0, ...) keeps a negative program number from becoming the highlighted row.
    menu.highlighted = std::max(0, currentItem(c));
    // Rows are 20 units high unless the list would overflow the window. With area.h 208 and 20
    // items, the row height is (208 - 8) / 20 = 10. max(1, ...) avoids a division by zero when
    // there are no items.
    menu.rowHeight = std::min(kMenuRow, (area.h - 8.0) / std::max(1, menu.count));
    double width = c.bounds.w;
    menu.bounds.w = width;
    const double height = menu.rowHeight * menu.count + 8.0;
    // Below the control where it fits, else as low as it can.
    double y = c.bounds.bottom() + 2.0;
    // With area.h 300, a control bottom of 250 and a height of 108, y = 252 would end at 360, past
    // 296, so y becomes max(4, 188) = 188.
    if (y + height > area.h - 4.0) y = std::max(4.0, area.h - 4.0 - height);
    // Shifted left as needed so the right edge stays 4 units inside the area.
    double x = std::min(c.bounds.x, area.w - 4.0 - width);
    menu.bounds = Rect{x, y, width, height};
    window.invalidate(menu.bounds);
}

// Invalidates the old bounds before clearing, so what the menu covered is repainted.
void ParameterControls::closeMenu() {
    if (menu.control < 0) return;
    window.invalidate(menu.bounds);
    menu.control = -1;
}

void ParameterControls::chooseFromMenu(int32_t item) {
    // The reference is taken before closeMenu() resets menu.control. An item outside 0..n-1, such
    // as a click in the padding, only closes the menu.
    Control& c = controls[static_cast<size_t>(menu.control)];
    closeMenu();
    const int32_t n = steps(c);
    if (item < 0 || item >= n) return;
    edit(c, c.kind == ControlKind::Programs ? static_cast<float>(item)
                                            : static_cast<float>(item) / static_cast<float>(n - 1));
}

// --- Typed entry

Rect ParameterControls::entryBounds(const Control& c) const {
    // A 20-unit strip over the bottom of the control, where paintKnob draws the value text.
    return Rect{c.bounds.x + 2.0, c.bounds.bottom() - 22.0, c.bounds.w - 4.0, 20.0};
}

// Starts with empty text. Both the menu and any other open entry are closed first.
void ParameterControls::openEntry(int32_t position) {
    closeMenu();
    closeEntry(false);
    entry.control = position;
    entry.text.clear();
    window.invalidate(entryBounds(controls[static_cast<size_t>(position)]));
}

void ParameterControls::closeEntry(bool apply) {
    if (entry.control < 0) return;
    Control& c = controls[static_cast<size_t>(entry.control)];
    // Cleared before the edit so that the repaint shows the value text again. Text that does not
    // parse is dropped without an edit.
    entry.control = -1;
    invalidate(c);
    float normalized = 0.0f;
    if (apply && PluginAccess::parseParameterText(plugin, c.index, entry.text.c_str(), normalized))
        edit(c, normalized);
}

// --- Input

void ParameterControls::moveFocus(int direction) {
    if (controls.empty()) return;
    const int32_t count = static_cast<int32_t>(controls.size());
    if (focus >= 0) invalidate(controls[static_cast<size_t>(focus)]);
    // Wraps around. With no focus, forward goes to the first control and backward to the last.
    // With 5 controls and focus 0, -1 gives (0 - 1 + 5) % 5 = 4.
    focus = focus < 0 ? (direction > 0 ? 0 : count - 1) : (focus + direction + count) % count;
    invalidate(controls[static_cast<size_t>(focus)]);
}

// Returns true when the event was used. A drag in progress takes every event, then an open menu
// does, then the control under a press or wheel.
bool ParameterControls::pointer(const PointerEvent& event) {
    using Kind = PointerEvent::Kind;
    if (dragging >= 0) {
        Control& c = controls[static_cast<size_t>(dragging)];
        if (event.kind == Kind::Motion) {
            // Right and up both raise the value, since screen y grows downward. 10 units right and
            // 10 up give travel 20, which is +0.1 at range 200.
            const double travel = (event.x - dragX) - (event.y - dragY);
            const double range = event.shift ? kDragRange * kFineFactor : kDragRange;
            // Shift pressed or released mid-drag continues from where the knob is.
            dragValue = clamp01(dragValue + static_cast<float>(travel / range));
            dragX = event.x;
            dragY = event.y;
            // The gesture begins with the first change: a click alone records nothing.
            if (!dragBegun && dragValue != c.value) {
                beginEdit(c);
                dragBegun = true;
            }
            setValue(c, dragValue);
        } else if (event.kind == Kind::Release && event.button == 1) {
            dragging = -1;
            if (dragBegun) endEdit(c);
        }
        return true;
    }
    if (menu.control >= 0) {
        if (event.kind == Kind::Press) {
            if (menu.bounds.contains(event.x, event.y)) {
                // The row comes from the distance below the 4-unit top padding; rows outside the
                // list are rejected by chooseFromMenu.
                chooseFromMenu(
                    static_cast<int32_t>((event.y - menu.bounds.y - 4.0) / menu.rowHeight));
            } else {
                closeMenu();
            }
        } else if (event.kind == Kind::Motion && menu.bounds.contains(event.x, event.y)) {
            const int32_t row =
                static_cast<int32_t>((event.y - menu.bounds.y - 4.0) / menu.rowHeight);
            if (row != menu.highlighted && row >= 0 && row < menu.count) {
                menu.highlighted = row;
                window.invalidate(menu.bounds);
            }
        }
        return true;
    }
    // Outside a drag or a menu, motion and release are left to the caller.
    if (event.kind == Kind::Motion || event.kind == Kind::Release) return false;
    for (size_t i = 0; i < controls.size(); ++i) {
        Control& c = controls[i];
        if (!c.bounds.contains(event.x, event.y)) continue;
        const int32_t position = static_cast<int32_t>(i);
        // A press or wheel over a control also moves the focus to it, repainting both the old and
        // the new focus.
        if (focus != position) {
            if (focus >= 0) invalidate(controls[static_cast<size_t>(focus)]);
            focus = position;
            invalidate(c);
        }
        if (event.kind == Kind::Wheel) {
            step(c, event.wheel, event.shift);
            return true;
        }
        // A click on another control cancels the open entry without applying it.
        if (entry.control >= 0 && entry.control != position) closeEntry(false);
        if (c.kind != ControlKind::Knob) {
            if (event.button == 1) activate(c);
            // A right click steps a non-knob control back by one item.
            if (event.button == 3) step(c, -1, false);
            return true;
        }
        // A left double-click resets the knob to its parameter's default; negative indices go to
        // 0.
        if (event.button == 1 && event.doubleClick) {
            edit(c, c.index >= 0 ? plugin.parameter(c.index).toNormalized(
                                       plugin.parameter(c.index).defaultValue)
                                 : 0.0f);
        } else if (event.button == 1) {
            dragging = position;
            dragX = event.x;
            dragY = event.y;
            dragValue = c.value;
            dragBegun = false;
        } else if (event.button == 3 && event.doubleClick) {
            openEntry(position);
        }
        return true;
    }
    // A press on empty space cancels any entry and is not consumed.
    closeEntry(false);
    return false;
}

// An open entry takes every key, then an open menu does, then Tab, then the focused control.
// Unhandled keys return false.
bool ParameterControls::key(const KeyEvent& event) {
    const KeySym k = event.key;
    if (entry.control >= 0) {
        if (k == XK_Return || k == XK_KP_Enter) {
            closeEntry(true);
        } else if (k == XK_Escape) {
            closeEntry(false);
        } else if (k == XK_BackSpace) {
            if (!entry.text.empty()) entry.text.pop_back();
        } else if (event.text.size() == 1 && event.text[0] >= ' ' && entry.text.size() < 24) {
            entry.text += event.text;
        }
        // Checked again because Return or Escape may just have closed the entry, which already
        // repainted the control.
        if (entry.control >= 0)
            window.invalidate(entryBounds(controls[static_cast<size_t>(entry.control)]));
        return true;
    }
    if (menu.control >= 0) {
        if (k == XK_Escape) {
            closeMenu();
        } else if (k == XK_Return || k == XK_KP_Enter || k == XK_space) {
            chooseFromMenu(menu.highlighted);
        } else if (k == XK_Up || k == XK_Down) {
            menu.highlighted =
                std::clamp(menu.highlighted + (k == XK_Down ? 1 : -1), 0, menu.count - 1);
            window.invalidate(menu.bounds);
        }
        return true;
    }
    if (k == XK_Tab || k == XK_ISO_Left_Tab) {
        // Shift+Tab and ISO_Left_Tab both move backward.
        moveFocus(event.shift || k == XK_ISO_Left_Tab ? -1 : 1);
        return true;
    }
    if (focus < 0) return false;
    Control& c = controls[static_cast<size_t>(focus)];
    if (k == XK_Up || k == XK_Right || k == XK_Down || k == XK_Left) {
        step(c, k == XK_Up || k == XK_Right ? 1 : -1, event.shift);
        return true;
    }
    if (k == XK_Return || k == XK_KP_Enter || k == XK_space) {
        if (c.kind == ControlKind::Knob) {
            // On a knob, Return opens typed entry, while Space is consumed and does nothing.
            if (k != XK_space) openEntry(focus);
        } else {
            activate(c);
        }
        return true;
    }
    // Escape clears the focus ring.
    if (k == XK_Escape) {
        invalidate(c);
        focus = -1;
        return true;
    }
    return false;
}

// --- Drawing

void ParameterControls::knobGeometry(const Rect& b, double& x, double& y, double& radius) {
    // The radius leaves 8 units at each side, 22 above for the name and 24 below for the value. A
    // box 80 wide and 120 high gives min(32, 37) = 32, centred at y + 54.
    radius = std::min(b.w * 0.5 - 8.0, (b.h - 46.0) * 0.5);
    x = b.centreX();
    y = b.y + 22.0 + radius;
}

void ParameterControls::paintKnob(Painter& p, const Control& c, bool focused) {
    const Parameter& param = plugin.parameter(c.index);
    p.text(param.name, c.bounds.centreX(), c.bounds.y + 13.0, 11.0, palette::kDimText,
           Align::Centre);
    double cx = 0.0, cy = 0.0, r = 0.0;
    knobGeometry(c.bounds, cx, cy, r);
    const DisplayLibraries& lib = p.lib;
    lib.cairo_set_line_cap(p.cr, CAIRO_LINE_CAP_ROUND);
    lib.cairo_new_path(p.cr);
    // The full 270-degree track is drawn first, and the accent arc is drawn over it.
    lib.cairo_arc(p.cr, cx, cy, r, kKnobStart, kKnobStart + kKnobSweep);
    p.setColour(palette::kTrack);
    lib.cairo_set_line_width(p.cr, 4.0);
    lib.cairo_stroke(p.cr);
    // Ranges around zero fill from the middle.
    const double origin = param.minValue < 0.0f && param.maxValue > 0.0f
                              ? static_cast<double>(param.toNormalized(0.0f))
                              : 0.0;
    const double a0 = kKnobStart + kKnobSweep * origin;
    const double a1 = kKnobStart + kKnobSweep * static_cast<double>(c.value);
    lib.cairo_new_path(p.cr);
    lib.cairo_arc(p.cr, cx, cy, r, std::min(a0, a1), std::max(a0, a1));
    p.setColour(palette::kAccent);
    lib.cairo_stroke(p.cr);
    lib.cairo_new_path(p.cr);
    // A disc inside the arc, with the pointer line running from r - 16 to r - 9 at the value
    // angle.
    lib.cairo_arc(p.cr, cx, cy, r - 7.0, 0.0, 2.0 * kPi);
    p.setColour(palette::kPanelEdge);
    lib.cairo_fill(p.cr);
    p.line(cx + (r - 16.0) * std::cos(a1), cy + (r - 16.0) * std::sin(a1),
           cx + (r - 9.0) * std::cos(a1), cy + (r - 9.0) * std::sin(a1), 3.0, palette::kText);
    // The round cap is put back to butt so later strokes are unaffected.
    lib.cairo_set_line_cap(p.cr, CAIRO_LINE_CAP_BUTT);
    // The value text is hidden while typed entry covers this knob.
    if (entry.control < 0 || &controls[static_cast<size_t>(entry.control)] != &c)
        p.text(valueText(c.index), c.bounds.centreX(), c.bounds.bottom() - 7.0, 12.0,
               palette::kText, Align::Centre);
    if (focused) p.strokeRounded(c.bounds.inset(1.0), kRadius, 1.5, palette::kFocus);
}

void ParameterControls::paintSelector(Painter& p, const Control& c, bool focused) {
    const Rect& b = c.bounds;
    const std::string name =
        c.kind == ControlKind::Programs ? "Program" : plugin.parameter(c.index).name;
    p.text(name, b.x + 2.0, b.centreY() + 4.0, 11.0, palette::kDimText);
    // The value box takes the right 58% of the control, and the name sits to its left.
    const Rect box{b.x + b.w * 0.42, b.y + 2.0, b.w * 0.58 - 2.0, b.h - 4.0};
    p.fillRounded(box, kRadius, palette::kTrack);
    p.text(valueText(c.index), box.x + 9.0, box.centreY() + 4.5, 12.0, palette::kText);
    // A small downward chevron says the list opens.
    const double ax = box.right() - 12.0, ay = box.centreY();
    p.setColour(palette::kDimText);
    p.lib.cairo_move_to(p.cr, ax - 4.0, ay - 2.0);
    p.lib.cairo_line_to(p.cr, ax, ay + 2.5);
    p.lib.cairo_line_to(p.cr, ax + 4.0, ay - 2.0);
    p.lib.cairo_set_line_width(p.cr, 1.5);
    p.lib.cairo_stroke(p.cr);
    if (focused) p.strokeRounded(b.inset(0.5), kRadius, 1.5, palette::kFocus);
}

void ParameterControls::paintSwitch(Painter& p, const Control& c, bool focused) {
    const Rect& b = c.bounds;
    const std::string name =
        c.index == MPC_EDITOR_BYPASS ? "Bypass" : plugin.parameter(c.index).name;
    p.text(name, b.x + 2.0, b.centreY() + 4.0, 11.0, palette::kDimText);
    const bool on = currentItem(c) != 0;
    const double h = std::min(18.0, b.h - 6.0);
    // The pill is 2h wide at the right edge, and its thumb sits at the right end when on.
    const Rect pill{b.right() - 2.0 * h - 4.0, b.centreY() - 0.5 * h, 2.0 * h, h};
    p.fillRounded(pill, 0.5 * h, on ? palette::kAccent : palette::kTrack);
    const double knobX = on ? pill.right() - 0.5 * h : pill.x + 0.5 * h;
    p.lib.cairo_new_path(p.cr);
    p.lib.cairo_arc(p.cr, knobX, pill.centreY(), 0.5 * h - 3.0, 0.0, 2.0 * kPi);
    p.setColour(on ? palette::kBackground : palette::kText);
    p.lib.cairo_fill(p.cr);
    p.text(on ? "On" : "Off", pill.x - 6.0, b.centreY() + 4.5, 12.0, palette::kText, Align::Right);
    if (focused) p.strokeRounded(b.inset(0.5), kRadius, 1.5, palette::kFocus);
}

void ParameterControls::paintMenu(Painter& p) {
    const Control& c = controls[static_cast<size_t>(menu.control)];
    p.fillRounded(menu.bounds, kRadius, palette::kPanelEdge);
    p.strokeRounded(menu.bounds.inset(0.5), kRadius, 1.0, palette::kTrack);
    // The chosen item is drawn in the accent colour, and the highlighted row gets a filled
    // background.
    const int32_t chosen = currentItem(c);
    for (int32_t i = 0; i < menu.count; ++i) {
        const Rect row{menu.bounds.x + 4.0, menu.bounds.y + 4.0 + i * menu.rowHeight,
                       menu.bounds.w - 8.0, menu.rowHeight};
        if (i == menu.highlighted) p.fillRounded(row, 3.0, palette::kTrack);
        p.text(itemName(c, i), row.x + 8.0, row.centreY() + 4.5,
               std::min(12.0, menu.rowHeight * 0.7),
               i == chosen ? palette::kAccent : palette::kText);
    }
}

void ParameterControls::paintEntry(Painter& p) {
    const Control& c = controls[static_cast<size_t>(entry.control)];
    const Rect box = entryBounds(c);
    p.fillRounded(box, 3.0, palette::kText);
    // The text width returned by the painter places the caret.
    const double width =
        p.text(entry.text, box.x + 5.0, box.centreY() + 4.5, 12.0, palette::kBackground);
    // The caret after the text.
    p.line(box.x + 6.0 + width, box.y + 4.0, box.x + 6.0 + width, box.bottom() - 4.0, 1.0,
           palette::kBackground);
}

// Only controls that meet the damaged area are drawn. The entry and then the menu are painted
// last, so they lie on top.
void ParameterControls::paint(Painter& p, const Rect& area) {
    for (size_t i = 0; i < controls.size(); ++i) {
        const Control& c = controls[i];
        if (!c.bounds.intersects(area)) continue;
        const bool focused = static_cast<int32_t>(i) == focus;
        switch (c.kind) {
            case ControlKind::Knob: paintKnob(p, c, focused); break;
            case ControlKind::Selector:
            case ControlKind::Programs: paintSelector(p, c, focused); break;
            case ControlKind::Switch: paintSwitch(p, c, focused); break;
        }
    }
    if (entry.control >= 0 &&
        entryBounds(controls[static_cast<size_t>(entry.control)]).intersects(area))
        paintEntry(p);
    if (menu.control >= 0 && menu.bounds.intersects(area)) paintMenu(p);
}

}  // namespace mpc::editor
