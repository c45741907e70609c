/*
 * Runs each piece of work in a forked child that reports back through a pipe, keeping at most a
 * set number alive at once. runInChildren starts children with start, which makes the pipe and
 * forks; the child side enters beChild and never returns. The parent then loops: waitForAny polls
 * the open pipes, readFrom drains whatever is ready, and finish reaps a child once its pipe is
 * closed and it has exited, or once its deadline has passed. Each Running entry holds one child's
 * pipe, pid and deadline. If anything throws, every child still running is killed and reaped
 * before the exception goes on.
 */
#include "tools/vst2-render/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

#include "tools/vst2-render/failure.h"
#include "tools/vst2-render/signals.h"

namespace vst2render {

namespace {

using Clock = std::chrono::steady_clock;

// One live child: `index` points into both the work list and the outcomes, and `deadline` is where
// the parent kills it.
struct Running {
    size_t index = 0;
    pid_t pid = -1;
    int fd = -1;  // read end of the child's pipe; -1 once it reached its end
    Clock::time_point deadline;
    bool ready = false;  // its pipe has something to read
};

// Runs in the forked child only and always ends in _exit, so control never returns into the
// parent's loop.
[[noreturn]] void beChild(const ChildWork& work, int out) {
    // Dies with the parent: a hung child must not outlive a run stopped by Ctrl-C.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    becomeChild();
    // A plug-in's crash ends the child by its signal, also where a sanitizer
    // would otherwise catch it and exit with a status.
    for (const int crash : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) signal(crash, SIG_DFL);
    // The child's standard streams are pointed at /dev/null, so it reaches the parent only through
    // `out`; if /dev/null cannot be opened they stay as inherited.
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
    }
    // Starts at 1 so that work which throws, of any type, ends with exit status 1.
    int code = 1;
    try {
        code = work(out);
    } catch (...) {
        code = 1;
    }
    // No destructors and no atexit handlers: plug-ins that crash on unload would
    // spoil a result that is already written.
    _exit(code);
}

Running start(const ChildWork& work, size_t index, std::chrono::milliseconds limit) {
    int ends[2];
    // O_CLOEXEC keeps both ends out of any program a child execs; they are still inherited across
    // the fork itself.
    if (pipe2(ends, O_CLOEXEC) != 0) {
        throw Failure(std::string("cannot make a pipe: ") + std::strerror(errno));
    }
    const pid_t pid = fork();
    if (pid < 0) {
        const int error = errno;
        close(ends[0]);
        close(ends[1]);
        throw Failure(std::string("cannot start a child process: ") + std::strerror(error));
    }
    if (pid == 0) {
        close(ends[0]);
        beChild(work, ends[1]);
    }
    // The parent must drop its copy of the write end, or the pipe would never report its end while
    // the parent itself holds it open.
    close(ends[1]);
    // Registered here and released with forgetChild in finish, after the child has been reaped.
    watchChild(pid);
    return {index, pid, ends[0], Clock::now() + limit};
}

// Always reaps with a blocking waitpid, also after SIGKILL, so no zombie is left. A timeout wins
// over the exit status; a child killed by SIGSEGV gives Crashed with code 11.
void finish(Running& child, ChildOutcome& outcome, bool timedOut) {
    if (child.fd >= 0) close(child.fd);
    child.fd = -1;
    if (timedOut) kill(child.pid, SIGKILL);
    int status = 0;
    while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    forgetChild(child.pid);
    if (timedOut) {
        outcome.end = ChildOutcome::End::TimedOut;
    } else if (WIFSIGNALED(status)) {
        outcome.end = ChildOutcome::End::Crashed;
        outcome.code = WTERMSIG(status);
    } else {
        outcome.end = ChildOutcome::End::Exited;
        outcome.code = WEXITSTATUS(status);
    }
}

// True once the child has ended (without waiting for it).
bool hasEnded(pid_t pid) {
    // si_pid is zeroed first because with WNOHANG waitid returns 0 and leaves it untouched when no
    // child has changed state. WNOWAIT leaves the child waitable, so finish still collects its
    // status.
    siginfo_t info{};
    info.si_pid = 0;
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

// Waits until a child writes or closes its pipe, or the soonest deadline.
void waitForAny(std::vector<Running>& running) {
    std::vector<pollfd> fds;
    auto soonest = Clock::time_point::max();
    for (Running& child : running) {
        child.ready = false;
        if (child.fd >= 0) fds.push_back({child.fd, POLLIN, 0});
        soonest = std::min(soonest, child.deadline);
    }
    // Milliseconds to the soonest deadline, rounded down, plus one so poll does not wake just
    // short of it: 2.7 ms left gives 3; a deadline already past gives 1.
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(soonest - Clock::now());
    int timeout = static_cast<int>(std::max<long long>(wait.count(), 0) + 1);
    // A child that closed its pipe is ending: checked every millisecond.
    if (fds.size() < running.size()) timeout = std::min(timeout, 1);
    // An interrupted poll counts as a wakeup with nothing ready; every child's deadline and end
    // are still checked.
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
        throw Failure(std::string("cannot wait for a child process: ") + std::strerror(errno));
    }
    for (const pollfd& polled : fds) {
        for (Running& child : running) {
            // Any revents, POLLHUP included, marks the child ready, so the following read sees the
            // end of its pipe.
            if (child.fd == polled.fd && polled.revents != 0) child.ready = true;
        }
    }
}

// At most one read of 4096 bytes per wakeup; a read of 0 or an error other than EINTR closes the
// pipe, and EINTR leaves it for the next round.
void readFrom(Running& child, ChildOutcome& outcome, const ChildRun& run) {
    if (child.fd < 0 || !child.ready) return;
    char buffer[4096];
    const ssize_t got = read(child.fd, buffer, sizeof(buffer));
    if (got > 0) {
        const std::string bytes(buffer, static_cast<size_t>(got));
        outcome.output += bytes;
        // With limitIsSilence each chunk of output pushes the deadline a full limit further.
        if (run.limitIsSilence) child.deadline = Clock::now() + run.limit;
        if (run.onOutput) run.onOutput(child.index, bytes);
    } else if (got == 0 || errno != EINTR) {
        close(child.fd);
        child.fd = -1;
    }
}

}  // namespace

std::string ChildOutcome::describe() const {
    switch (end) {
        case End::Exited: return "exited with status " + std::to_string(code);
        case End::Crashed: return std::string("crashed (") + strsignal(code) + ")";
        case End::TimedOut: return "did not finish in time";
    }
    return {};
}

// Backslash, tab and newline are escaped, so a field never holds a separator: {"a<TAB>b", "c"}
// becomes a, backslash, t, b, then a real tab, then c.
std::string joinFields(const std::vector<std::string>& fields) {
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) line += '\t';
        for (const char c : fields[i]) {
            if (c == '\\') {
                line += "\\\\";
            } else if (c == '\t') {
                line += "\\t";
            } else if (c == '\n') {
                line += "\\n";
            } else {
                line += c;
            }
        }
    }
    return line;
}

// Starts with one empty field, so an empty line gives one empty field. Any other escaped character
// stands for itself, and a lone backslash at the very end is kept as it is.
std::vector<std::string> splitFields(const std::string& line) {
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\t') {
            fields.emplace_back();
        } else if (c == '\\' && i + 1 < line.size()) {
            const char next = line[++i];
            fields.back() += next == 't' ? '\t' : next == 'n' ? '\n' : next;
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as failure, so the loop cannot spin forever.
        if (wrote <= 0) return false;
        done += static_cast<size_t>(wrote);
    }
    return true;
}

std::vector<ChildOutcome> runInChildren(const std::vector<ChildWork>& work, int jobs,
                                        std::chrono::milliseconds limit) {
    ChildRun run;
    run.jobs = jobs;
    run.limit = limit;
    return runInChildren(work, run);
}

std::vector<ChildOutcome> runInChildren(const std::vector<ChildWork>& work, const ChildRun& run) {
    std::vector<ChildOutcome> outcomes(work.size());
    std::vector<Running> running;
    size_t next = 0;
    // A jobs value below 1 is treated as 1.
    const auto wanted = static_cast<size_t>(std::max(run.jobs, 1));
    try {
        while (next < work.size() || !running.empty()) {
            while (next < work.size() && running.size() < wanted) {
                running.push_back(start(work[next], next, run.limit));
                outcomes[next].pid = running.back().pid;
                ++next;
            }
            waitForAny(running);
            for (size_t r = 0; r < running.size();) {
                Running& child = running[r];
                ChildOutcome& outcome = outcomes[child.index];
                readFrom(child, outcome, run);
                // A closed pipe alone is not enough: the child may still be running after closing
                // `out`, and is then given until its deadline.
                const bool ended = child.fd < 0 && hasEnded(child.pid);
                if (!ended && Clock::now() < child.deadline) {
                    ++r;
                    continue;
                }
                finish(child, outcome, !ended);
                if (run.onEnd) run.onEnd(child.index, outcome);
                // The entry is erased without advancing `r`, so the next child moves into this
                // slot.
                running.erase(running.begin() + static_cast<std::ptrdiff_t>(r));
            }
        }
    } catch (...) {
        // Children still running are killed and reaped; onEnd is not called for them.
        for (Running& child : running) finish(child, outcomes[child.index], true);
        throw;
    }
    return outcomes;
}

}  // namespace vst2render
