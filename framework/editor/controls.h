// ParameterControls: an editor's controls for a plug-in's parameters, its
// programs and the format's Bypass, as the effect lays them out. Values come
// from the link and every edit goes back through it as one gesture (begin,
// values, end), so that the host records it as automation.
//
// Input:
//  - knob: drag up or right to raise (Shift: ten times finer); wheel steps
//    (Shift: finer); double-click returns to the default; Return, or a
//    double right-click, opens a text field that takes a typed value (Return
//    applies, Escape leaves).
//  - selector: click opens the list of choices (two-choice ones toggle);
//    wheel steps through them.
//  - switch: click or Space toggles.
//  - Tab and Shift+Tab move the keyboard focus; arrows step the focused
//    control (Shift: finer); Return or Space opens or toggles it.
//
// [main-thread] All of it, on the host's UI thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/editor/editor_abi.h"
#include "framework/editor/editor_window.h"
#include "framework/plugin.h"

namespace mpc::editor {

enum class ControlKind { Knob, Selector, Switch, Programs };

// The index of the program menu among the controls (parameters are >= 0,
// MPC_EDITOR_BYPASS is -1).
constexpr int32_t kProgramControl = -2;

class ParameterControls {
public:
    // `plugin` is the editor's own instance of the effect, for descriptors,
    // texts and programs; its values follow the link's.
    ParameterControls(const mpc_editor_link& link, Plugin& plugin, EditorWindow& window);

    // Construction only: a control of `kind` for a parameter index,
    // MPC_EDITOR_BYPASS or kProgramControl, in the order Tab visits them.
    void add(int32_t index, ControlKind kind, const Rect& bounds);

    void paint(Painter& painter, const Rect& area);
    // true when a control took the event.
    bool pointer(const PointerEvent& event);
    bool key(const KeyEvent& event);
    // Reads the link's values and program into the controls and the editor's
    // own instance; true when any changed.
    bool poll();

    // What a control shows: its normalised value and its text.
    float value(int32_t index) const;
    std::string valueText(int32_t index) const;
    // The bounds of a control, or null.
    const Rect* bounds(int32_t index) const;
    // The knob's centre and radius within its bounds, for tests that grab it.
    static void knobGeometry(const Rect& bounds, double& x, double& y, double& radius);

private:
    struct Control {
        int32_t index;
        ControlKind kind;
        Rect bounds;
        float value;  // normalised, as last read or set
    };
    // The list of choices or programs open over the editor.
    struct Menu {
        int32_t control = -1;  // position in `controls`; -1: closed
        Rect bounds;
        int32_t count = 0;
        int32_t highlighted = 0;
        double rowHeight = 0.0;
    };
    // A typed value being entered for a knob.
    struct Entry {
        int32_t control = -1;
        std::string text;
    };

    Control* find(int32_t index);
    int32_t steps(const Control& c) const;  // choices, or 0 for a continuous value
    std::string itemName(const Control& c, int32_t item) const;
    int32_t currentItem(const Control& c) const;
    float readValue(int32_t index) const;
    // One whole gesture, or its parts during a drag.
    void beginEdit(Control& c);
    void setValue(Control& c, float normalized);
    void endEdit(Control& c);
    void edit(Control& c, float normalized);
    void step(Control& c, int direction, bool fine);
    void activate(Control& c);
    void openMenu(int32_t position);
    void closeMenu();
    void chooseFromMenu(int32_t item);
    void openEntry(int32_t position);
    void closeEntry(bool apply);
    void moveFocus(int direction);
    void invalidate(const Control& c) { window.invalidate(c.bounds); }
    Rect entryBounds(const Control& c) const;

    void paintKnob(Painter& p, const Control& c, bool focused);
    void paintSelector(Painter& p, const Control& c, bool focused);
    void paintSwitch(Painter& p, const Control& c, bool focused);
    void paintMenu(Painter& p);
    void paintEntry(Painter& p);

    const mpc_editor_link& link;
    Plugin& plugin;
    EditorWindow& window;
    std::vector<Control> controls;
    int32_t program = -1;
    int32_t focus = -1;     // position in `controls`; -1: none
    int32_t dragging = -1;  // position in `controls` of the knob being dragged
    double dragY = 0.0;
    double dragX = 0.0;
    float dragValue = 0.0f;
    bool dragBegun = false;
    Menu menu;
    Entry entry;
};

}  // namespace mpc::editor
