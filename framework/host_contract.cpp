/*
 * Checks each host call against a role of thread and lifecycle stage, and reports each kind of
 * misuse once per instance. check tests the thread through the host's optional callbacks, then the
 * stage read from the atomic. When a check fails, report sets the kind's bit in `seen` and keeps
 * the call's name. It then writes the report at once, or for audio-thread roles sets a bit in
 * `pending` that reportPending later drains on the main thread. write formats one line for the
 * host's log sink or for logMessage.
 */
#include "host_contract.h"

#include <cstdio>

#include "log.h"

namespace mpc {

const char* misuseText(Misuse kind) {
    switch (kind) {
        case Misuse::WrongThread: return "called on the wrong thread";
        case Misuse::WhileActive: return "called while active";
        case Misuse::WhileInactive: return "called while not active";
        case Misuse::WhileProcessing: return "called while processing";
        case Misuse::NotProcessing: return "called while not processing";
        case Misuse::BadTransport: return "given a transport that is no time";
        case Misuse::BadArguments: return "given invalid arguments";
        case Misuse::Count: break;
    }
    return "misused";
}

// A null argument keeps the name already held, at first "plug-in" and an empty format name.
void HostContract::configure(const char* effectName, const char* format) {
    if (effectName != nullptr) effect = effectName;
    if (format != nullptr) formatName = format;
}

// A missing callback counts as a match, so a host without a thread check has only the stage
// checked.
bool HostContract::threadMatches(ThreadRole thread) const {
    switch (thread) {
        case ThreadRole::Main:
            return threadCheck.isMainThread == nullptr ||
                   threadCheck.isMainThread(threadCheck.context);
        case ThreadRole::Audio:
            return threadCheck.isAudioThread == nullptr ||
                   threadCheck.isAudioThread(threadCheck.context);
        case ThreadRole::Any: break;
    }
    return true;
}

bool HostContract::stageMatches(Stage stage, StageRule rule) {
    switch (rule) {
        case StageRule::Any: return true;
        case StageRule::Inactive: return stage == Stage::Created;
        case StageRule::Active: return stage != Stage::Created;
        case StageRule::NotProcessing: return stage != Stage::Processing;
        case StageRule::Processing: return stage == Stage::Processing;
    }
    return true;
}

Misuse HostContract::stageMisuse(StageRule rule) {
    switch (rule) {
        case StageRule::Inactive: return Misuse::WhileActive;
        case StageRule::Active: return Misuse::WhileInactive;
        case StageRule::NotProcessing: return Misuse::WhileProcessing;
        // Any never reaches here, since stageMatches accepts every stage for it; Processing shares
        // the final answer.
        case StageRule::Processing:
        case StageRule::Any: break;
    }
    return Misuse::NotProcessing;
}

bool HostContract::check(const char* call, Role expected) {
    const bool onAudioThread = expected.thread == ThreadRole::Audio;
    if (!threadMatches(expected.thread)) {
        report(Misuse::WrongThread, call, onAudioThread);
        return false;
    }
    const Stage now = stage();
    if (stageMatches(now, expected.stage)) return true;
    // A block before start_processing of an inactive plug-in is reported as
    // the graver fault.
    const bool inactive = now == Stage::Created && expected.stage == StageRule::Processing;
    report(inactive ? Misuse::WhileInactive : stageMisuse(expected.stage), call, onAudioThread);
    return false;
}

void HostContract::report(Misuse kind, const char* call, bool onAudioThread) {
    const uint32_t bit = 1u << static_cast<uint32_t>(kind);
    // fetch_or returns the earlier bits, so only the first report of a kind goes on, even when two
    // threads race. For example, BadTransport (5) owns bit 0x20.
    if ((seen.fetch_or(bit, std::memory_order_acq_rel) & bit) != 0) return;
    firstCall[static_cast<int>(kind)].store(call, std::memory_order_relaxed);
    // The audio thread only sets a bit; formatting and the sink call wait for reportPending.
    if (onAudioThread)
        pending.fetch_or(bit, std::memory_order_release);
    else
        write(kind, call);
}

void HostContract::reportPending() {
    // The exchange empties `pending` in one step, so each waiting kind is written once, and later
    // reports wait for the next call.
    uint32_t waiting = pending.exchange(0, std::memory_order_acq_rel);
    // k follows the bit position, e.g. 0x24 writes WhileInactive (k=2), then BadTransport (k=5).
    for (int k = 0; waiting != 0; ++k, waiting >>= 1)
        if ((waiting & 1u) != 0)
            write(static_cast<Misuse>(k), firstCall[k].load(std::memory_order_relaxed));
}

void HostContract::write(Misuse kind, const char* call) {
    char line[256];
    // A line longer than the buffer is cut at 255 characters by snprintf.
    std::snprintf(line, sizeof line, "%s (%s): host misuse: %s %s; answered safely, reported once",
                  effect, formatName, call != nullptr ? call : "a call", misuseText(kind));
    if (logSink.write != nullptr)
        logSink.write(logSink.context, line);
    else
        logMessage("%s", line);
}

}  // namespace mpc
