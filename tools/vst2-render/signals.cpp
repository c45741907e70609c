#include "tools/vst2-render/signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <initializer_list>

namespace vst2render {

namespace {

// A fixed table of lock-free slots: the handler may only read plain memory.
constexpr size_t kSlots = 256;
std::atomic<const char*> watched[kSlots];
static_assert(std::atomic<const char*>::is_always_lock_free);

constexpr int kSignalExitBase = 128;

extern "C" void removeAndExit(int signal) {
    for (auto& slot : watched) {
        if (const char* path = slot.load()) unlink(path);
    }
    _exit(kSignalExitBase + signal);
}

}  // namespace

void removeTemporariesOnSignals() {
    struct sigaction action {};
    action.sa_handler = removeAndExit;
    sigemptyset(&action.sa_mask);
    // While one signal is handled the others wait, so the table is walked once.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, signal);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

void watchTemporary(const char* path) {
    for (auto& slot : watched) {
        const char* empty = nullptr;
        if (slot.compare_exchange_strong(empty, path)) return;
    }
}

void forgetTemporary(const char* path) {
    for (auto& slot : watched) {
        const char* expected = path;
        if (slot.compare_exchange_strong(expected, nullptr)) return;
    }
}

}  // namespace vst2render
