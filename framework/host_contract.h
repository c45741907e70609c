// mpc::HostContract: what a host may call when, checked in one place for
// every format, and what the plug-in says when a host breaks it.
//
// Every entry point a host reaches carries its role as a predicate of thread
// and lifecycle stage, written the same way everywhere (declarations in the
// core, the effect and every adapter):
//   [main-thread]                      the host's control thread
//   [main-thread & !active]            ... and the plug-in is not active
//   [main-thread & active]             ... and it is active (processing or not)
//   [audio-thread]                     the block call; allocates nothing, takes no lock
//   [audio-thread & active]            ... of an active plug-in
//   [audio-thread & active & processing]
//   [any-thread]                       any thread, also while a block runs
// Adapters check a call against the same predicate (HostContract::check) and
// pick their format's safe answer when it fails; the contract reports the
// misuse once per kind per instance: at once from a main-thread call, from
// the audio thread only later (reportPending on the main thread), so that
// the block never formats, allocates or blocks.
//
// Lifecycle: created -> active -> processing, back the same way; formats
// without a processing switch (VST 2.x, LV2) go from active straight into
// blocks. The stage is one atomic byte, readable from any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace mpc {

enum class Stage : uint8_t {
    Created,     // made, or deactivated: set-up calls allowed
    Active,      // activated: rate and block size fixed
    Processing,  // blocks running (CLAP start_processing, VST3 setProcessing)
};

enum class ThreadRole : uint8_t { Main, Audio, Any };

enum class StageRule : uint8_t {
    Any,
    Inactive,       // !active
    Active,         // active, processing or not
    NotProcessing,  // !processing
    Processing,     // active & processing
};

// The predicate of an entry point: [thread & stage].
struct Role {
    ThreadRole thread;
    StageRule stage;
};

namespace role {
constexpr Role kMainThread{ThreadRole::Main, StageRule::Any};
constexpr Role kMainInactive{ThreadRole::Main, StageRule::Inactive};
constexpr Role kMainActive{ThreadRole::Main, StageRule::Active};
constexpr Role kMainNotProcessing{ThreadRole::Main, StageRule::NotProcessing};
constexpr Role kAudioThread{ThreadRole::Audio, StageRule::Any};
constexpr Role kAudioActive{ThreadRole::Audio, StageRule::Active};
constexpr Role kAudioProcessing{ThreadRole::Audio, StageRule::Processing};
constexpr Role kAnyThread{ThreadRole::Any, StageRule::Any};
}  // namespace role

// What went wrong, one report each per instance. A broken role maps to the
// first five; the rest are named by the code that finds them.
enum class Misuse : uint8_t {
    WrongThread,      // the host's own thread check says another thread
    WhileActive,      // a set-up call (or activate) while active
    WhileInactive,    // a call that needs an active plug-in
    WhileProcessing,  // a call processing forbids (state load, deactivate)
    NotProcessing,    // a block outside start/stop processing
    BadTransport,     // host time that is no time (NaN, infinite, a zero meter)
    BadArguments,     // null or out-of-range arguments where the format forbids them
    Count
};

// [any-thread] A short English name of the kind, for the report.
const char* misuseText(Misuse kind);

// Where reports go: the host's log where the format has one, else standard
// error. write is called on the main thread only.
struct LogSink {
    void* context = nullptr;
    void (*write)(void* context, const char* line) = nullptr;
};

// The host's own knowledge of its threads (CLAP thread-check), where it
// offers it; without it, only the stage is checked.
struct ThreadCheck {
    void* context = nullptr;
    bool (*isMainThread)(void* context) = nullptr;
    bool (*isAudioThread)(void* context) = nullptr;
};

class HostContract {
public:
    // [main-thread & !active] `format` names the adapter in reports ("CLAP").
    void configure(const char* effectName, const char* format);
    // [main-thread & !active] Null members: standard error / no thread check.
    void setLogSink(const LogSink& sink) { logSink = sink; }
    void setThreadCheck(const ThreadCheck& check) { threadCheck = check; }

    // [any-thread]
    Stage stage() const { return current.load(std::memory_order_acquire); }
    bool active() const { return stage() != Stage::Created; }
    bool processing() const { return stage() == Stage::Processing; }
    // [main-thread] The transitions; the adapter checks first (check) and
    // decides what its format does when a host calls out of turn.
    void enter(Stage next) { current.store(next, std::memory_order_release); }

    // [any-thread, as `expected` says] Whether a call `call` ("activate",
    // "process") may run as `expected` says, now; when not, the misuse is
    // reported (see report). The adapter then answers safely.
    bool check(const char* call, Role expected);
    // [any-thread] Records a misuse the caller found itself. From a call
    // whose role is the audio thread, `onAudioThread` keeps it for
    // reportPending; otherwise it is written at once. Each kind once.
    void report(Misuse kind, const char* call, bool onAudioThread);
    // [any-thread] Misuse found on the audio thread waits to be written.
    bool reportWaiting() const { return pending.load(std::memory_order_acquire) != 0; }
    // [main-thread] Writes what the audio thread found.
    void reportPending();
    // [any-thread] Whether `stage` is one `rule` allows: for adapters that
    // still serve a call their host's thread check disowns.
    static bool stageMatches(Stage stage, StageRule rule);
    // [any-thread] The kinds reported so far, one bit each (tests, diagnostics).
    uint32_t reportedKinds() const { return seen.load(std::memory_order_relaxed); }

private:
    bool threadMatches(ThreadRole thread) const;
    static Misuse stageMisuse(StageRule rule);
    void write(Misuse kind, const char* call);

    const char* effect = "plug-in";
    const char* formatName = "";
    LogSink logSink;
    ThreadCheck threadCheck;
    std::atomic<Stage> current{Stage::Created};
    std::atomic<uint32_t> seen{0};
    std::atomic<uint32_t> pending{0};
    // The call each kind was first found in: string literals, so a pointer.
    std::atomic<const char*> firstCall[static_cast<int>(Misuse::Count)] = {};
};

}  // namespace mpc
