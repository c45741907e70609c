// A one-line progress bar on standard error, drawn only when that is a terminal
// and the file is long enough for a wait to be noticed.
#pragma once

#include <ostream>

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

}  // namespace vst2render
