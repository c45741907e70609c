// A one-line progress bar on standard error, drawn only when that is a terminal
// and the file is long enough for a wait to be noticed.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <ostream>
#include <string>

#include <sndfile.h>

namespace vst2render {

class Progress {
public:
    // `totalFrames` may be unknown (0 or less): then nothing is drawn.
    Progress(std::ostream& err, bool toTerminal, sf_count_t totalFrames, int sampleRate);
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    // Ends the line, so a message after a failure starts on its own.
    ~Progress() { finish(); }
    void update(sf_count_t framesDone);
    // Ends the line if a bar was drawn.
    void finish();

private:
    std::ostream& err;
    bool enabled;
    sf_count_t total;
    int lastPercent = -1;
};

// The whole batch's progress on one line, with the time left, drawn only on a
// terminal: frames read over the frames all inputs declare.
class BatchProgress {
public:
    BatchProgress(std::ostream& err, bool toTerminal, size_t files, sf_count_t totalFrames);
    // [any-thread] A worker read `frames` more frames.
    void advance(sf_count_t frames);
    // [any-thread] A file is finished; `messages` (its notes and warnings, if
    // any) are printed above the line.
    void fileDone(const std::string& messages);
    // [main-thread] Ends the line.
    void finish();

private:
    void draw();  // under `lock`

    std::ostream& err;
    bool enabled;
    size_t files;
    sf_count_t total;
    std::atomic<sf_count_t> done{0};
    size_t filesDone = 0;
    std::atomic<int> lastPercent{-1};
    bool drawn = false;
    std::chrono::steady_clock::time_point started;
    std::mutex lock;
};

}  // namespace vst2render
