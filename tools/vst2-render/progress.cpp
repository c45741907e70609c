#include "tools/vst2-render/progress.h"

#include <string>

namespace vst2render {

namespace {

constexpr double kMinimumSeconds = 5.0;
constexpr int kBarWidth = 40;
constexpr int kFull = 100;

}  // namespace

Progress::Progress(std::ostream& stream, bool toTerminal, sf_count_t totalFrames, int sampleRate)
    : err(stream),
      enabled(toTerminal && totalFrames > 0 && sampleRate > 0 &&
              static_cast<double>(totalFrames) > kMinimumSeconds * sampleRate),
      total(totalFrames) {}

void Progress::update(sf_count_t framesDone) {
    if (!enabled) return;
    const sf_count_t clamped = framesDone < total ? framesDone : total;
    const int percent = static_cast<int>(clamped * kFull / total);
    if (percent == lastPercent) return;
    lastPercent = percent;
    const int filled = percent * kBarWidth / kFull;
    err << "\rrendering [" << std::string(static_cast<size_t>(filled), '#')
        << std::string(static_cast<size_t>(kBarWidth - filled), '.') << "] " << percent << "%"
        << std::flush;
}

void Progress::finish() {
    if (enabled && lastPercent >= 0) {
        err << '\n' << std::flush;
        lastPercent = -1;
    }
}

}  // namespace vst2render
