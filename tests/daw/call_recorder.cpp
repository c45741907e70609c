// call_recorder: a VST 2.x plug-in that loads another one and writes down every
// call passing between the host and it, one line each, so that we can see what a
// real host sends. It is a diagnostic for tests/daw, not part of the product.
//
// Environment: CALL_RECORDER_TARGET, the plug-in to wrap; CALL_RECORDER_LOG, the
// file the lines are appended to (several processes may share it).
//
// Line format: "<pid> <thread> <ms since load> <what> ...", where thread is a small
// number per thread in order of first appearance, and "*" after it marks a host
// call that arrived while another thread was inside processReplacing.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "framework/vst2/abi.h"

namespace {

using mpc::EffectRecord;

// One Wrapper per instance links both records: the host's copy (outer) has its object pointing at
// the Wrapper, and the inner record's user points at it too. Calls from either side can therefore
// find it. inProcess counts the threads now inside processReplacing; it is atomic because host
// calls on other threads read it.
struct Wrapper {
    EffectRecord outer{};           // what the host holds
    EffectRecord* inner = nullptr;  // the wrapped plug-in's record
    mpc::HostCallback host = nullptr;
    std::atomic<int> inProcess{0};
};

// Serialises the writes so that lines from different threads never interleave within this process.
std::mutex logMutex;
int logFd = -1;
std::atomic<int> threadCount{0};
const auto start = std::chrono::steady_clock::now();
// Zero means this thread has no number yet; line() assigns numbers from threadCount, starting at
// 1.
thread_local int threadNumber = 0;
// Set only on the thread running processReplacing, so that its own host calls (getTime, say) are
// not marked "*" as concurrent.
thread_local bool insideProcess = false;

void line(const Wrapper* w, const char* format, ...) {
    // With no log file open, every call is still forwarded, just not written down.
    if (logFd < 0) return;
    if (threadNumber == 0) threadNumber = ++threadCount;
    // A null Wrapper (the dlopen failure line) is never marked concurrent.
    const bool concurrent = w && !insideProcess && w->inProcess.load() > 0;
    char text[512];
    const long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - start)
                                          .count());
    int used = std::snprintf(text, sizeof text, "%d t%d%s %ld ", static_cast<int>(getpid()),
                             threadNumber, concurrent ? "*" : "", ms);
    va_list args;
    va_start(args, format);
    // vsnprintf returns the length it wanted, not what fit, so used can pass the buffer. A
    // 600-character message is clamped below to 510, which leaves byte 510 for the newline, and
    // 511 bytes are written.
    used += std::vsnprintf(text + used, sizeof text - static_cast<size_t>(used) - 1, format, args);
    va_end(args);
    if (used > static_cast<int>(sizeof text) - 2) used = static_cast<int>(sizeof text) - 2;
    text[used++] = '\n';
    std::lock_guard<std::mutex> lock(logMutex);
    if (write(logFd, text, static_cast<size_t>(used)) < 0) {
        // Nothing sensible to do inside a host; the missing line shows the fault.
    }
}

// A null record gives a null Wrapper, and every entry point then returns without forwarding.
Wrapper* wrapperOf(EffectRecord* outer) {
    return outer ? static_cast<Wrapper*>(outer->object) : nullptr;
}

// Texts the host receives, shown for the opcodes that return one.
bool answersText(int32_t opcode) {
    switch (opcode) {
        case mpc::effGetProgramName:
        case mpc::effGetParamLabel:
        case mpc::effGetParamDisplay:
        case mpc::effGetParamName:
        case mpc::effGetProgramNameIndexed:
        case mpc::effGetEffectName:
        case mpc::effGetVendorString:
        case mpc::effGetProductString: return true;
        default: return false;
    }
}

// Forwards first and logs afterwards, so that text answers and results appear on the same line as
// the request.
intptr_t dispatcher(EffectRecord* outer, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                    float opt) {
    Wrapper* w = wrapperOf(outer);
    if (!w) return 0;
    // Only canDo and string2Parameter pass an input string in ptr; any other opcode shows as an
    // empty question.
    const char* asked = (opcode == mpc::effCanDo || opcode == mpc::effString2Parameter) && ptr
                            ? static_cast<const char*>(ptr)
                            : "";
    // effClose is logged before forwarding because the Wrapper, and with it the outer record the
    // host holds, is deleted right after the inner close. Nothing may touch w after the delete.
    if (opcode == mpc::effClose) {
        line(w, "dispatch op=%d index=%d value=%ld", opcode, index, static_cast<long>(value));
        const intptr_t result = w->inner->dispatcher(w->inner, opcode, index, value, ptr, opt);
        delete w;
        return result;
    }
    const intptr_t result = w->inner->dispatcher(w->inner, opcode, index, value, ptr, opt);
    const char* answer = answersText(opcode) && ptr ? static_cast<const char*>(ptr) : "";
    // A chunk is binary, so only its length in bytes is logged.
    if (opcode == mpc::effGetChunk && ptr && result > 0) {
        line(w, "dispatch op=%d index=%d -> %ld bytes", opcode, index, static_cast<long>(result));
    } else {
        line(w, "dispatch op=%d index=%d value=%ld opt=%g ptr=%s '%s%s' -> %ld", opcode, index,
             static_cast<long>(value), static_cast<double>(opt), ptr ? "set" : "null", asked,
             answer, static_cast<long>(result));
    }
    return result;
}

void setParameter(EffectRecord* outer, int32_t index, float value) {
    Wrapper* w = wrapperOf(outer);
    if (!w) return;
    line(w, "setParameter %d %.9g", index, static_cast<double>(value));
    w->inner->setParameter(w->inner, index, value);
}

float getParameter(EffectRecord* outer, int32_t index) {
    Wrapper* w = wrapperOf(outer);
    if (!w) return 0.0f;
    const float value = w->inner->getParameter(w->inner, index);
    line(w, "getParameter %d -> %.9g", index, static_cast<double>(value));
    return value;
}

// The line goes out before the inner call, and the counter and flag bracket exactly the inner
// processing.
void processReplacing(EffectRecord* outer, float** inputs, float** outputs, int32_t frames) {
    Wrapper* w = wrapperOf(outer);
    if (!w) return;
    line(w, "process %d", frames);
    w->inProcess.fetch_add(1);
    insideProcess = true;
    w->inner->processReplacing(w->inner, inputs, outputs, frames);
    insideProcess = false;
    w->inProcess.fetch_sub(1);
}

// While VSTPluginMain runs, the inner record does not exist yet, so it has no user. Host calls the
// plug-in makes during creation reach their Wrapper through this thread-local instead.
thread_local Wrapper* creating = nullptr;

intptr_t hostCallback(EffectRecord* inner, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                      float opt) {
    Wrapper* w = inner && inner->user ? static_cast<Wrapper*>(inner->user) : creating;
    // During creation the host is given a null record, because it has not yet received the outer
    // one.
    EffectRecord* outer = inner && inner->user ? &w->outer : nullptr;
    const intptr_t result = w->host(outer, opcode, index, value, ptr, opt);
    // A nonzero getTime result is a pointer to the host's time record. Its fields are logged; a
    // zero result is logged as null.
    if (opcode == mpc::audioMasterGetTime && result != 0) {
        const auto* time = reinterpret_cast<const mpc::VstTimeInfo*>(result);
        line(w, "host getTime mask=0x%lx -> flags=0x%x samplePos=%.1f ppq=%.9g tempo=%g rate=%g",
             static_cast<long>(value), time->flags, time->samplePos, time->ppqPos, time->tempo,
             time->sampleRate);
    } else if (opcode != mpc::audioMasterGetTime) {
        line(w, "host op=%d index=%d value=%ld -> %ld", opcode, index, static_cast<long>(value),
             static_cast<long>(result));
    } else {
        line(w, "host getTime mask=0x%lx -> null", static_cast<long>(value));
    }
    return result;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) EffectRecord* VSTPluginMain(
    mpc::HostCallback host) {
    const char* target = std::getenv("CALL_RECORDER_TARGET");
    const char* log = std::getenv("CALL_RECORDER_LOG");
    // Opened once per process; if open fails, logFd stays -1 and nothing is logged.
    if (log && logFd < 0) logFd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (!target) return nullptr;
    void* library = dlopen(target, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        line(nullptr, "dlopen failed: %s", dlerror());
        return nullptr;
    }
    auto entry =
        reinterpret_cast<EffectRecord* (*)(mpc::HostCallback)>(dlsym(library, "VSTPluginMain"));
    if (!entry) return nullptr;

    // The Wrapper must exist before entry() so that host calls made during creation can be
    // forwarded and logged.
    auto* w = new Wrapper;
    w->host = host;
    creating = w;
    line(w, "VSTPluginMain %s", target);
    EffectRecord* inner = entry(hostCallback);
    creating = nullptr;
    if (!inner) {
        delete w;
        return nullptr;
    }
    inner->user = w;
    w->inner = inner;
    // The copy keeps the inner record's counts, flags and ids, and only the object, user and entry
    // points are replaced.
    w->outer = *inner;
    w->outer.object = w;
    w->outer.user = nullptr;
    w->outer.dispatcher = dispatcher;
    w->outer.setParameter = setParameter;
    w->outer.getParameter = getParameter;
    w->outer.processReplacing = processReplacing;
    // Cleared so the host can reach processing only through the logged processReplacing.
    w->outer.process = nullptr;
    w->outer.processDoubleReplacing = nullptr;
    return &w->outer;
}
