// Kelvo's editor: where each control and picture sits, in logical units of
// a 760 × 420 editor (the size at scale 1; fits an 800 × 480 screen with a
// host's frame around it).
#pragma once

#include <memory>

#include "framework/editor/controls.h"
#include "framework/editor/editor_module.h"

namespace kelvo::editor {

namespace layout {
constexpr double kWidth = 760.0;
constexpr double kHeight = 420.0;
constexpr mpc::editor::Rect kProgram{300.0, 10.0, 270.0, 26.0};
constexpr mpc::editor::Rect kBypass{600.0, 10.0, 144.0, 26.0};
constexpr mpc::editor::Rect kResponsePanel{16.0, 52.0, 500.0, 228.0};
// The response curve's plot inside its panel: frequency across, level up.
constexpr mpc::editor::Rect kResponsePlot{50.0, 62.0, 456.0, 194.0};
constexpr mpc::editor::Rect kLfoPanel{528.0, 52.0, 216.0, 228.0};
constexpr mpc::editor::Rect kLfoPlot{540.0, 80.0, 192.0, 150.0};
constexpr double kKnobTop = 290.0;
constexpr double kKnobHeight = 122.0;
constexpr double kSelectorLeft = 528.0;
constexpr double kSelectorWidth = 216.0;
constexpr double kSelectorTop = 292.0;
constexpr double kSelectorPitch = 30.0;
constexpr double kSelectorHeight = 28.0;
}  // namespace layout

// [any-thread] The x of a frequency and the y of a level in the response plot.
double responseX(double hz);
double responseY(double db);

// [main-thread] The content of an open editor, for tests that look inside
// (the module makes it through createEditorContent).
class KelvoEditor;
const mpc::editor::ParameterControls& controlsOf(const mpc::editor::EditorContent& content);

}  // namespace kelvo::editor
