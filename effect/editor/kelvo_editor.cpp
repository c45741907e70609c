#include "effect/editor/kelvo_editor.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "effect/editor/phaser_picture.h"
#include "effect/kelvophaser.h"
#include "framework/plugin_access.h"
// Xlib last (display_libraries.h).
#include "framework/editor/display_libraries.h"

namespace kelvo::editor {

using mpc::editor::Align;
using mpc::editor::ControlKind;
using mpc::editor::Painter;
using mpc::editor::Rect;
namespace palette = mpc::editor::palette;

namespace {

constexpr double kPi = 3.141592653589793;
// The sample rate drawn until the plug-in has published its own.
constexpr double kAssumedRate = 48000.0;
constexpr double kDotRadius = 4.5;  // the sweep's position in the LFO plot

// The knobs under the response, left to right, then the selectors beside
// them, top to bottom: Tab visits them in this order.
constexpr int32_t kKnobs[] = {kManual, kSpread, kFeedback, kMix, kStereo, kLfoSpeed, kLfoDepth};
constexpr int32_t kSelectors[] = {kStages, kLfoWaveform, kLfoSync, kLfoDivision};

const mpc::editor::EditorGeometry kGeometry{layout::kWidth, layout::kHeight, 0.75, 4.0};

bool isInside(const Rect& inner, const Rect& outer) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.right() <= outer.right() &&
           inner.bottom() <= outer.bottom();
}

std::string formatDb(double db) {
    return (db > 0.0 ? "+" : "") + std::to_string(static_cast<int>(db));
}

}  // namespace

double responseX(double hz) {
    return layout::kResponsePlot.x + layout::kResponsePlot.w * frequencyPosition(hz);
}

double responseY(double db) {
    const double clamped = std::clamp(db, kBottomDb, kTopDb);
    return layout::kResponsePlot.y +
           layout::kResponsePlot.h * (kTopDb - clamped) / (kTopDb - kBottomDb);
}

class KelvoEditor : public mpc::editor::EditorContent {
public:
    KelvoEditor(const mpc_editor_link& editorLink, mpc::editor::EditorWindow& editorWindow)
        : link(editorLink), window(editorWindow), controls(editorLink, effect, editorWindow) {
        controls.add(mpc::editor::kProgramControl, ControlKind::Programs, layout::kProgram);
        if (link.has_bypass != 0)
            controls.add(MPC_EDITOR_BYPASS, ControlKind::Switch, layout::kBypass);
        const double knobWidth = layout::kResponsePanel.w / std::size(kKnobs);
        for (size_t i = 0; i < std::size(kKnobs); ++i)
            controls.add(kKnobs[i], ControlKind::Knob,
                         Rect{layout::kResponsePanel.x + knobWidth * i, layout::kKnobTop, knobWidth,
                              layout::kKnobHeight});
        for (size_t i = 0; i < std::size(kSelectors); ++i) {
            const int32_t index = kSelectors[i];
            controls.add(
                index, effect.parameter(index).toggle ? ControlKind::Switch : ControlKind::Selector,
                Rect{layout::kSelectorLeft, layout::kSelectorTop + layout::kSelectorPitch * i,
                     layout::kSelectorWidth, layout::kSelectorHeight});
        }
        controls.poll();
        readDisplay();
    }

    void paint(Painter& p, const Rect& area) override {
        // The panels cover their own background.
        if (!isInside(area, layout::kResponsePanel) && !isInside(area, layout::kLfoPanel))
            p.fillRect(area, palette::kBackground);
        const Rect title{0.0, 0.0, 290.0, 46.0};
        if (title.intersects(area)) {
            p.text("Kelvo", 20.0, 30.0, 19.0, palette::kText, Align::Left, true);
            p.text("Phaser", 82.0, 30.0, 19.0, palette::kAccent);
        }
        const double zoom = window.zoom();
        if (layout::kResponsePanel.intersects(area)) {
            responseBackdrop.paint(p, zoom,
                                   [this](Painter& layer) { paintResponseBackdrop(layer); });
            paintResponseCurves(p, area);
        }
        if (layout::kLfoPanel.intersects(area)) {
            lfoBackdrop.paint(p, zoom, [this](Painter& layer) { paintLfoBackdrop(layer); });
            paintLfoPosition(p);
        }
        controls.paint(p, area);
    }

    void pointer(const mpc::editor::PointerEvent& event) override { controls.pointer(event); }
    void key(const mpc::editor::KeyEvent& event) override { controls.key(event); }

    // A new sweep position redraws the two plots; a new value, the panels
    // around them too (the LFO's shape and texts).
    void poll() override {
        if (controls.poll()) {
            lfoBackdrop.invalidate();
            window.invalidate(layout::kResponsePanel);
            window.invalidate(layout::kLfoPanel);
        }
        const double cursorBefore = cursorX();
        if (readDisplay()) {
            window.invalidate(layout::kResponsePlot);
            // In the LFO plot only the phase line and the dots move: the
            // strips where they were and where they are.
            window.invalidate(cursorStrip(cursorBefore));
            window.invalidate(cursorStrip(cursorX()));
        }
    }

    const mpc::editor::ParameterControls& parameterControls() const { return controls; }

private:
    // true when the published values changed.
    bool readDisplay() {
        float values[kKelvoDisplayValueCount] = {};
        const int32_t count = link.read_display != nullptr
                                  ? link.read_display(link.context, values, kKelvoDisplayValueCount)
                                  : 0;
        if (count <= kDisplaySampleRate || !(values[kDisplaySampleRate] > 0.0f)) {
            // Before the first block: the sweep at rest where the LFO starts.
            values[kDisplayLeftSweep] = 1.0f;
            values[kDisplayRightSweep] = 1.0f;
            values[kDisplayLfoPhase] = 0.0f;
            values[kDisplaySampleRate] = static_cast<float>(kAssumedRate);
            known = false;
        } else {
            known = true;
        }
        const bool changed = !std::equal(values, values + kKelvoDisplayValueCount, display);
        std::copy(values, values + kKelvoDisplayValueCount, display);
        return changed;
    }

    void panel(Painter& p, const Rect& r, const char* caption) {
        p.fillRounded(r, 8.0, palette::kPanel);
        p.strokeRounded(r.inset(0.5), 8.0, 1.0, palette::kPanelEdge);
        p.text(caption, r.x + 12.0, r.y + 18.0, 11.0, palette::kDimText, Align::Left, true);
    }

    // The response panel's frame, grid and labels.
    void paintResponseBackdrop(Painter& p) {
        panel(p, layout::kResponsePanel, "");
        const Rect& plot = layout::kResponsePlot;
        // Level grid every 12 dB, frequency grid at the decades and their halves.
        for (double db = kTopDb - 6.0; db >= kBottomDb; db -= 12.0) {
            const double y = responseY(db);
            p.line(plot.x, y, plot.right(), y, db == 0.0 ? 1.2 : 0.8,
                   db == 0.0 ? palette::kTrack : palette::kGrid);
            p.text(formatDb(db), plot.x - 6.0, y + 4.0, 10.0, palette::kDimText, Align::Right);
        }
        const struct {
            double hz;
            const char* text;
        } marks[] = {{50, ""},   {100, "100"}, {200, ""},      {500, ""},  {1000, "1k"},
                     {2000, ""}, {5000, ""},   {10000, "10k"}, {20000, ""}};
        for (const auto& mark : marks) {
            const double x = responseX(mark.hz);
            p.line(x, plot.y, x, plot.bottom(), 0.8, palette::kGrid);
            if (mark.text[0] != '\0')
                p.text(mark.text, x, plot.bottom() + 15.0, 10.0, palette::kDimText, Align::Centre);
        }
        p.text("Hz", plot.right(), plot.bottom() + 15.0, 10.0, palette::kDimText, Align::Right);
        p.text("dB", plot.x - 6.0, plot.y - 2.0, 10.0, palette::kDimText, Align::Right);
        p.text("L", plot.right() - 26.0, plot.y + 14.0, 11.0, palette::kAccent, Align::Left, true);
        p.text("R", plot.right() - 12.0, plot.y + 14.0, 11.0, palette::kSecondary, Align::Left,
               true);
    }

    // Both channels' curves where the sweep is now, one point per pixel
    // column: sharp at any zoom, and the notches land within a pixel of
    // where they are.
    void paintResponseCurves(Painter& p, const Rect& area) {
        const Rect& plot = layout::kResponsePlot;
        const SweepSettings settings = effect.sweepSettings();
        const double rate = display[kDisplaySampleRate];
        const double zoom = window.zoom();
        const int firstColumn = static_cast<int>(std::floor(plot.x * zoom));
        const int columns = static_cast<int>(std::ceil(plot.right() * zoom)) - firstColumn;
        curve.resize(static_cast<size_t>(std::max(columns, 0)));
        // Each column's frequency as cos ω and sin ω, kept while the zoom and
        // the sample rate stay.
        if (columnZoom != zoom || columnRate != rate || columnAngles.size() != 2 * curve.size()) {
            columnZoom = zoom;
            columnRate = rate;
            columnAngles.resize(2 * curve.size());
            for (int k = 0; k < columns; ++k) {
                const double x = (firstColumn + k + 0.5) / zoom;
                const double omega = 2.0 * kPi * frequencyAt((x - plot.x) / plot.w) / rate;
                columnAngles[2 * static_cast<size_t>(k)] = std::cos(omega);
                columnAngles[2 * static_cast<size_t>(k) + 1] = std::sin(omega);
            }
        }
        const Rect clip{std::max(area.x, plot.x), std::max(area.y, plot.y),
                        std::min(area.right(), plot.right()) - std::max(area.x, plot.x),
                        std::min(area.bottom(), plot.bottom()) - std::max(area.y, plot.y)};
        // Right under left, so the left curve shows where they coincide.
        for (int32_t channel = 1; channel >= 0; --channel) {
            const ChannelResponse response(settings, display[channel], rate);
            for (size_t k = 0; k < curve.size(); ++k) {
                const double squared =
                    response.squaredMagnitude(columnAngles[2 * k], columnAngles[2 * k + 1]);
                const double db = 10.0 * std::log10(std::max(squared, 1.0e-12));
                curve[k] = static_cast<float>(responseY(db) * zoom);
            }
            p.columnCurve(clip, zoom, firstColumn, curve, 2.0 * zoom,
                          channel == 0 ? palette::kAccent : palette::kSecondary);
        }
    }

    // The LFO panel without the sweep's position: frame, what one cycle is,
    // the beat grid and the waveform of each channel.
    void paintLfoBackdrop(Painter& p) {
        panel(p, layout::kLfoPanel, "LFO");
        const Rect& plot = layout::kLfoPlot;
        const auto& lib = p.lib;
        const bool sync = effect.plainValue(kLfoSync) == 1.0f;
        const int32_t division = static_cast<int32_t>(effect.plainValue(kLfoDivision));
        const LfoWaveform waveform =
            effect.plainValue(kLfoWaveform) == 1.0f ? LfoWaveform::Triangle : LfoWaveform::Sine;
        // The caption says what one cycle is: a time, or beats of the host's tempo.
        const std::string rateText =
            sync ? mpc::PluginAccess::valueText(effect, kLfoDivision,
                                                effect.plainValue(kLfoDivision))
                 : mpc::PluginAccess::valueText(effect, kLfoSpeed, effect.plainValue(kLfoSpeed));
        p.text(rateText, layout::kLfoPanel.right() - 12.0, layout::kLfoPanel.y + 18.0, 11.0,
               palette::kText, Align::Right);
        p.line(plot.x, plot.bottom(), plot.right(), plot.bottom(), 0.8, palette::kGrid);
        p.line(plot.x, plot.y, plot.right(), plot.y, 0.8, palette::kGrid);
        if (sync) {
            // One line per beat of the cycle, where beats are few enough to see.
            const float beats = kDivisionBeats[std::clamp(division, 0, kDivisionCount - 1)];
            if (beats > 1.0f && beats <= 32.0f) {
                for (int32_t beat = 1; beat < static_cast<int32_t>(beats); ++beat) {
                    const double x = plot.x + plot.w * beat / beats;
                    p.line(x, plot.y, x, plot.bottom(), beat % 4 == 0 ? 1.2 : 0.8,
                           beat % 4 == 0 ? palette::kTrack : palette::kGrid);
                }
            }
            p.line(plot.x, plot.y, plot.x, plot.bottom(), 1.2, palette::kTrack);
            p.line(plot.right(), plot.y, plot.right(), plot.bottom(), 1.2, palette::kTrack);
        }
        // One cycle of the shape, phase 0 at the left.
        PhaserLfo shape;
        shape.setStereo(effect.plainValue(kStereo) * 0.01f);
        const double offset = shape.widthAmount() > 0.0f ? 0.0 : shape.phaseOffset();
        for (int32_t channel = 1; channel >= 0; --channel) {
            lib.cairo_new_path(p.cr);
            const double lead = channel == 0 ? 0.0 : offset;
            for (double x = 0.0; x <= plot.w; x += 1.0)
                lib.cairo_line_to(p.cr, plot.x + x,
                                  lfoY(lfoShape(waveform, 2.0 * kPi * x / plot.w + lead)));
            lib.cairo_set_line_width(p.cr, channel == 0 ? 2.0 : 1.2);
            p.setColour(channel == 0 ? palette::kAccent : palette::kSecondary.withAlpha(0.6));
            lib.cairo_stroke(p.cr);
        }
        p.text("Depth", plot.x, layout::kLfoPanel.bottom() - 12.0, 10.0, palette::kDimText);
        p.text(mpc::PluginAccess::valueText(effect, kLfoDepth, effect.plainValue(kLfoDepth)),
               plot.x + 36.0, layout::kLfoPanel.bottom() - 12.0, 10.0, palette::kText);
    }

    static double lfoY(double level) {
        return layout::kLfoPlot.bottom() - layout::kLfoPlot.h * level;
    }

    // The x of the phase line in the LFO plot.
    double cursorX() const {
        double cycle = std::fmod(static_cast<double>(display[kDisplayLfoPhase]), 2.0 * kPi);
        if (cycle < 0.0) cycle += 2.0 * kPi;
        return layout::kLfoPlot.x + layout::kLfoPlot.w * cycle / (2.0 * kPi);
    }
    static Rect cursorStrip(double x) {
        const double reach = kDotRadius + 1.0;
        return Rect{x - reach, layout::kLfoPlot.y - reach, 2.0 * reach,
                    layout::kLfoPlot.h + 2.0 * reach};
    }

    // Where the sweep is now: each channel's output at the current phase.
    void paintLfoPosition(Painter& p) {
        const Rect& plot = layout::kLfoPlot;
        if (!known) return;
        const double x = cursorX();
        p.line(x, plot.y, x, plot.bottom(), 1.0, palette::kText.withAlpha(0.35));
        for (int32_t channel = 1; channel >= 0; --channel) {
            p.lib.cairo_new_path(p.cr);
            p.lib.cairo_arc(p.cr, x, lfoY(display[channel]), kDotRadius, 0.0, 2.0 * kPi);
            p.setColour(channel == 0 ? palette::kAccent : palette::kSecondary);
            p.lib.cairo_fill(p.cr);
        }
    }

    const mpc_editor_link& link;
    mpc::editor::EditorWindow& window;
    KelvoPhaser effect;  // descriptors, texts, programs and the sweep's settings
    mpc::editor::ParameterControls controls;
    float display[kKelvoDisplayValueCount] = {};
    mpc::editor::CachedLayer responseBackdrop{layout::kResponsePanel, palette::kBackground};
    std::vector<float> curve;          // y per pixel column, reused
    std::vector<double> columnAngles;  // cos ω, sin ω per pixel column
    double columnZoom = 0.0;
    double columnRate = 0.0;
    mpc::editor::CachedLayer lfoBackdrop{layout::kLfoPanel, palette::kBackground};
    bool known = false;
};

const mpc::editor::ParameterControls& controlsOf(const mpc::editor::EditorContent& content) {
    return static_cast<const KelvoEditor&>(content).parameterControls();
}

}  // namespace kelvo::editor

namespace mpc::editor {

const EditorGeometry& editorGeometry() { return kelvo::editor::kGeometry; }

std::unique_ptr<EditorContent> createEditorContent(const mpc_editor_link& link,
                                                   EditorWindow& window) {
    return std::make_unique<kelvo::editor::KelvoEditor>(link, window);
}

}  // namespace mpc::editor
