// A small CLAP host of the project's own, for tests and clap-render: loads a
// library through clap_entry, creates an instance through its plug-in
// factory and drives it as hosts do (init, activate, start processing,
// process with input events, state through streams, flush, preset
// discovery). Written against framework/clap/abi.h, so it hosts any
// CLAP plug-in, not only ours.
//
// The thread that creates the Library is the main thread; process() may run
// on another, which the host's thread-check extension then calls the audio
// thread. Calls the plug-in makes into the host on the wrong thread are
// counted (Host::wrongThreadCalls), never answered by a crash.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framework/clap/abi.h"

namespace claptest {

struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The events of one block, in the host's own storage: each event copied in
// whole, handed to the plug-in in the order added.
class EventList {
public:
    EventList();
    // Copies `size` bytes of an event that starts with its header.
    void add(const void* event, uint32_t size);
    void addParameter(uint32_t time, mpc::ClapId id, double value,
                      uint16_t space = mpc::kClapCoreEventSpace);
    void addTransport(uint32_t time, const mpc::ClapEventTransport& transport);
    void clear();
    uint32_t size() const { return static_cast<uint32_t>(offsets.size()); }
    const mpc::ClapInputEvents* input() const { return &list; }

private:
    std::vector<uint64_t> storage;  // 8-byte aligned events
    std::vector<size_t> offsets;    // in bytes
    mpc::ClapInputEvents list{};
};

// The transport vst2-render reports for a block starting at `samplePosition`:
// 4/4 at `tempo`, rolling when `playing`, ppq = position / rate * tempo / 60.
mpc::ClapEventTransport transportAt(double samplePosition, double sampleRate, double tempo,
                                    bool playing);

// What the host side offers and records.
struct Host {
    mpc::ClapHost clap{};
    std::thread::id mainThread;
    std::atomic<std::thread::id> audioThread{};
    std::atomic<int> wrongThreadCalls{0};
    std::atomic<int> paramRescans{0};
    std::atomic<int> presetsLoaded{0};
    std::atomic<int> presetErrors{0};
    std::atomic<int> callbacksRequested{0};
    std::atomic<int> tailChanges{0};
    bool quiet = false;  // plug-in log messages not printed
    // Every plug-in log message, with its severity, and the MIDI events the
    // plug-in sent from process (one block's: cleared by the next block).
    struct LogLine {
        int32_t severity;
        std::string text;
    };
    std::vector<LogLine> logLines() const {
        std::lock_guard<std::mutex> hold(logLock);
        return logged;
    }
    void log(int32_t severity, const char* text) {
        std::lock_guard<std::mutex> hold(logLock);
        logged.push_back({severity, text != nullptr ? text : ""});
    }
    std::vector<mpc::ClapEventMidi> midiSent;

    // Editor hosting: gui, timer-support, posix-fd-support (main thread).
    bool offersTimers = true;  // read when the plug-in asks for the extension
    struct Timer {
        mpc::ClapId id;
        uint32_t periodMs;
    };
    std::vector<Timer> timers;
    std::vector<int> fds;
    std::vector<std::pair<uint32_t, uint32_t>> resizeRequests;
    std::atomic<int> flushRequests{0};
    // The events the plug-in sent from process() and flush(), in order; room
    // is made beforehand so that process() stays free of allocation.
    struct Sent {
        uint16_t type;
        mpc::ClapId id;
        double value;  // parameter values only
        bool operator==(const Sent& o) const {
            return type == o.type && id == o.id && value == o.value;
        }
    };
    std::vector<Sent> sent;
    Host() {
        sent.reserve(4096);
        midiSent.reserve(4096);
    }

private:
    mutable std::mutex logLock;
    std::vector<LogLine> logged;
};

class Library {
public:
    // dlopen, clap_entry, init. Throws Error naming what failed.
    explicit Library(const std::string& path);
    // An entry linked into the test itself, init as from a library called `name`.
    Library(const mpc::ClapPluginEntry& entry, const std::string& name);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    const mpc::ClapPluginEntry& entry() const { return *entryPoint; }
    const mpc::ClapPluginFactory* pluginFactory() const;
    // Descriptors of every plug-in the factory offers.
    std::vector<const mpc::ClapPluginDescriptor*> descriptors() const;
    const std::string& path() const { return file; }

private:
    std::string file;
    void* handle = nullptr;
    const mpc::ClapPluginEntry* entryPoint = nullptr;
};

// One preset as a preset-discovery provider lists it.
struct DiscoveredPreset {
    std::string name;
    std::string loadKey;
    uint32_t locationKind = 0;
    std::string location;  // empty for presets inside the plug-in
    std::vector<std::string> pluginIds;
    uint32_t flags = 0;
};

// Every preset of every provider of the library's preset-discovery factory
// (none when it has none).
std::vector<DiscoveredPreset> discoverPresets(const Library& library);

class Instance {
public:
    // create_plugin and init; an empty id takes the factory's first plug-in.
    Instance(const Library& library, const std::string& id = "");
    ~Instance();  // stops, deactivates, destroys
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    const mpc::ClapPlugin& plugin() const { return *instance; }
    Host& host() { return *hostSide; }
    template <typename T>
    const T* extension(const char* id) const {
        return static_cast<const T*>(instance->getExtension(instance, id));
    }

    // [main-thread]
    void activate(double sampleRate, uint32_t minFrames, uint32_t maxFrames);
    void deactivate();
    // [audio-thread]
    void startProcessing();
    void stopProcessing();
    // [audio-thread] One block: inputs and outputs per channel of the main
    // ports (data32), events in order, transport (null: free-running).
    int32_t process(float** inputs, uint32_t numInputs, float** outputs, uint32_t numOutputs,
                    uint32_t frames, const EventList* events = nullptr,
                    const mpc::ClapEventTransport* transport = nullptr);

    // [main-thread] params
    uint32_t parameterCount() const;
    mpc::ClapParamInfo parameterInfo(uint32_t index) const;
    double value(mpc::ClapId id) const;
    std::string valueToText(mpc::ClapId id, double value) const;
    bool textToValue(mpc::ClapId id, const std::string& text, double& value) const;
    void flush(const EventList& events);
    // [main-thread] state
    std::vector<uint8_t> saveState(uint64_t largestWrite = UINT64_MAX) const;
    bool loadState(const std::vector<uint8_t>& bytes, uint64_t largestRead = UINT64_MAX);
    // Channels of the first input and output port (audio-ports), 0 without the extension.
    uint32_t mainChannels(bool isInput) const;
    // [main-thread] What a host's run loop does when the timers are due
    // and the registered descriptors readable.
    void runTimers();
    void runFds();

    bool active() const { return isActive; }

private:
    std::unique_ptr<Host> hostSide;
    const mpc::ClapPlugin* instance = nullptr;
    bool isActive = false;
    bool isProcessing = false;
    int64_t steadyTime = 0;
};

}  // namespace claptest
