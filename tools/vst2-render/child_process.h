// Work that may crash or hang, done in forked copies of this process: asking a
// plug-in we do not trust for what it is, or probing every value of every
// parameter. The parent learns what the child wrote before it ended, and how
// it ended, and never waits longer than it allows.
#pragma once

#include <sys/types.h>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace vst2render {

// What a child wrote and how it ended.
struct ChildOutcome {
    enum class End { Exited, Crashed, TimedOut };
    End end = End::Exited;
    int code = 0;  // Exited: exit status; Crashed: the signal number
    std::string output;
    pid_t pid = -1;

    bool succeeded() const { return end == End::Exited && code == 0; }
    // "exited with status 3", "crashed (Segmentation fault)", "did not finish in time".
    std::string describe() const;
};

// What a child runs: writes its results to `out` (a pipe) with writeAll and
// returns its exit status. Standard output and error are /dev/null in the
// child, so a chattering plug-in cannot garble the parent's output.
using ChildWork = std::function<int(int out)>;

struct ChildRun {
    int jobs = 1;  // children at a time
    std::chrono::milliseconds limit{30000};
    // false: `limit` is each child's whole run; true: how long it may stay
    // silent, so that a long piece of work that reports as it goes runs on.
    bool limitIsSilence = false;
    // [main-thread] What a child wrote, as it arrives.
    std::function<void(size_t index, const std::string& bytes)> onOutput;
    // [main-thread] A child ended; its outcome holds everything it wrote.
    std::function<void(size_t index, const ChildOutcome& outcome)> onEnd;
};

// [main-thread] Runs each piece of work in its own child, at most `run.jobs` at
// a time, each stopped (SIGKILL) past its limit; the outcomes are in the order
// of `work`. Call it while this process runs no other thread that holds a lock
// the children need (the C library's own are safe).
std::vector<ChildOutcome> runInChildren(const std::vector<ChildWork>& work, const ChildRun& run);
std::vector<ChildOutcome> runInChildren(const std::vector<ChildWork>& work, int jobs,
                                        std::chrono::milliseconds limit);

// A record as one line of tab-separated fields, with tabs, line breaks and
// backslashes escaped, and back.
std::string joinFields(const std::vector<std::string>& fields);
std::vector<std::string> splitFields(const std::string& line);

// Writes all of `bytes` to `fd`, retrying short writes; false on an error.
bool writeAll(int fd, const std::string& bytes);

}  // namespace vst2render
