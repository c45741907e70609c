/*
 * Draws text progress bars on a stream: Progress for a single file, BatchProgress for many files
 * rendered by several workers. Progress is enabled only on a terminal, with a known length longer
 * than five seconds of audio, and redraws only when the whole percentage changes. BatchProgress
 * adds frames to an atomic counter from any thread, and only a worker that gets the lock without
 * waiting draws; fileDone and finish wait for the lock. The time left is extrapolated from the
 * elapsed time and the share of frames read.
 */
#include "tools/vst2-render/progress.h"

#include <cstdio>
#include <string>

namespace vst2render {

namespace {

constexpr double kMinimumSeconds = 5.0;
constexpr int kBarWidth = 40;
constexpr int kFull = 100;

}  // namespace

// At 48 kHz, 240000 frames is exactly five seconds and draws nothing; 240001 frames draws.
Progress::Progress(std::ostream& stream, bool toTerminal, sf_count_t totalFrames, int sampleRate)
    : err(stream),
      enabled(toTerminal && totalFrames > 0 && sampleRate > 0 &&
              static_cast<double>(totalFrames) > kMinimumSeconds * sampleRate),
      total(totalFrames) {}

void Progress::update(sf_count_t framesDone) {
    if (!enabled) return;
    const sf_count_t clamped = framesDone < total ? framesDone : total;
    // Frames past the total count as 100%; a quarter done gives 25, which fills 10 of the 40
    // cells.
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

BatchProgress::BatchProgress(std::ostream& stream, bool toTerminal, size_t fileCount,
                             sf_count_t totalFrames)
    : err(stream),
      enabled(toTerminal && totalFrames > 0),
      files(fileCount),
      total(totalFrames),
      started(std::chrono::steady_clock::now()) {}

void BatchProgress::advance(sf_count_t frames) {
    done += frames;
    if (!enabled) return;
    const sf_count_t now = done.load();
    const int percent = static_cast<int>((now < total ? now : total) * kFull / total);
    if (percent == lastPercent) return;
    const std::unique_lock<std::mutex> guard(lock, std::try_to_lock);
    if (!guard.owns_lock()) return;  // another worker is drawing
    lastPercent = percent;
    draw();
}

void BatchProgress::fileDone(const std::string& messages) {
    const std::lock_guard<std::mutex> guard(lock);
    ++filesDone;
    // \r and the escape \033[K return to the start of the line and clear it, so the messages
    // replace the bar and the bar is drawn again below them.
    if (drawn) err << "\r\033[K";
    err << messages;
    if (enabled) draw();
    err << std::flush;
}

void BatchProgress::finish() {
    const std::lock_guard<std::mutex> guard(lock);
    if (drawn) err << '\n' << std::flush;
    drawn = false;
}

void BatchProgress::draw() {
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const sf_count_t now = done.load() < total ? done.load() : total;
    std::string left = "working out the time left";
    if (now > 0) {
        // Linear: 10 s elapsed at a quarter of the frames gives 30 s left, and 75 s prints as
        // 'about 1 min 15 s left'.
        const double seconds =
            elapsed * static_cast<double>(total - now) / static_cast<double>(now);
        char text[64];
        const long whole = static_cast<long>(seconds + 0.5);
        if (whole >= 60) {
            std::snprintf(text, sizeof(text), "about %ld min %02ld s left", whole / 60, whole % 60);
        } else {
            std::snprintf(text, sizeof(text), "about %ld s left", whole);
        }
        left = text;
    }
    err << "\r\033[Krendering " << filesDone << " of " << files << " files done, "
        << static_cast<int>(now * kFull / total) << "%, " << left << std::flush;
    drawn = true;
}

}  // namespace vst2render
