/*
 * Keeps fixed tables of temporary paths and child process ids, plus an optional batch counter, for
 * a handler that SIGINT, SIGTERM and SIGHUP all share. Callers fill and clear slots with
 * compare-exchange on lock-free atomics, so the handler reads only plain memory. The handler stops
 * watched children first, unlinks watched paths, prints batch progress if a batch is set, then
 * exits. becomeChild clears the inherited child and batch entries after a fork.
 */
#include "tools/vst2-render/signals.h"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>

namespace vst2render {

namespace {

// Fixed tables of lock-free slots: the handler may only read plain memory.
constexpr size_t kSlots = 256;
std::atomic<const char*> watched[kSlots];
std::atomic<pid_t> children[kSlots];
std::atomic<const std::atomic<size_t>*> batchDone{nullptr};
std::atomic<size_t> batchTotal{0};
static_assert(std::atomic<const char*>::is_always_lock_free);
static_assert(std::atomic<pid_t>::is_always_lock_free);

constexpr int kSignalExitBase = 128;
constexpr int kChildWaitSteps = 200;  // of 10 ms: a child removing its files is quick
constexpr long kChildWaitNanos = 10000000;

// Claims the first slot still holding the zero value. If all 256 slots are taken, the value is
// dropped. A duplicate value gets a second slot.
template <typename T, typename Value>
void put(std::atomic<T>* slots, Value value) {
    for (size_t i = 0; i < kSlots; ++i) {
        T empty{};
        if (slots[i].compare_exchange_strong(empty, value)) return;
    }
}

// Clears only the first slot equal to `value`, so a value put twice needs two takes.
template <typename T, typename Value>
void take(std::atomic<T>* slots, Value value) {
    for (size_t i = 0; i < kSlots; ++i) {
        T expected = value;
        if (slots[i].compare_exchange_strong(expected, T{})) return;
    }
}

// Only async-signal-safe calls from here on.
void say(const char* text) {
    const ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

// Fills digits from the end of the buffer backwards. For 42, '2' goes to index 22 and '4' to index
// 21, and printing starts at 21. The 23 usable characters hold any 64-bit value (20 digits).
void sayNumber(size_t number) {
    char digits[24];
    size_t at = sizeof(digits) - 1;
    digits[at] = '\0';
    do {
        digits[--at] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number > 0 && at > 0);
    say(digits + at);
}

void stopChildren() {
    for (auto& slot : children) {
        if (const pid_t pid = slot.load(); pid > 0) kill(pid, SIGTERM);
    }
    // Polls up to 200 times at 10 ms, about two seconds. While a child runs, waitpid with WNOHANG
    // returns 0; once it is reaped or not ours, it returns the pid or -1 and counts as stopped.
    for (int step = 0; step < kChildWaitSteps; ++step) {
        bool running = false;
        for (auto& slot : children) {
            const pid_t pid = slot.load();
            if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) running = true;
        }
        if (!running) return;
        const timespec pause{0, kChildWaitNanos};
        nanosleep(&pause, nullptr);
    }
    for (auto& slot : children) {
        if (const pid_t pid = slot.load(); pid > 0) kill(pid, SIGKILL);
    }
}

// Children are stopped before any unlink so their own handlers can remove their files. The exit
// code is 128 plus the signal number: SIGINT (2) gives 130. _exit skips atexit handlers and stdio
// flushing.
extern "C" void removeAndExit(int signal) {
    stopChildren();
    for (auto& slot : watched) {
        if (const char* path = slot.load()) unlink(path);
    }
    if (const std::atomic<size_t>* done = batchDone.load()) {
        say("\nvst2-render: interrupted: ");
        sayNumber(done->load());
        say(" of ");
        sayNumber(batchTotal.load());
        say(" done\n");
    }
    _exit(kSignalExitBase + signal);
}

}  // namespace

void removeTemporariesOnSignals() {
    struct sigaction action {};
    action.sa_handler = removeAndExit;
    sigemptyset(&action.sa_mask);
    // While one signal is handled the others wait, so the tables are walked once.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, signal);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

void watchTemporary(const char* path) { put(watched, path); }
void forgetTemporary(const char* path) { take(watched, path); }
void watchChild(pid_t pid) { put(children, pid); }
void forgetChild(pid_t pid) { take(children, pid); }

// The total is stored before the pointer, so a handler that sees the pointer also sees this
// batch's total.
void watchBatch(const std::atomic<size_t>* done, size_t total) {
    batchTotal = total;
    batchDone = done;
}

void forgetBatch() { batchDone = nullptr; }

void becomeChild() {
    forgetBatch();
    // Zeroing the slots keeps a child's handler from signalling processes that only the parent
    // started.
    for (auto& slot : children) slot = 0;
}

}  // namespace vst2render
