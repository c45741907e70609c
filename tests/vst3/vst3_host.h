// A small VST3 host of the project's own, for tests and vst3-render: loads a
// bundle's library, makes one class's component and controller, sets up
// stereo float processing, runs blocks with parameter changes at sample
// offsets and a transport, and moves state through memory streams.
//
// Life of a Vst3Effect: create (component, its controller: the same object or
// a separate class, both initialised, the controller given a handler) ->
// activate(rate, block) (arrangements, buses, setupProcessing, setActive,
// setProcessing) -> process... -> destruction (switches off, terminates,
// releases). Everything runs on the calling thread unless a test says so.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/vst3/abi.h"

namespace vst3host {

using namespace mpc::vst3;

class Vst3Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A stream over bytes in memory; lives on the host's side, so counting
// references changes nothing.
class MemoryStream final : public IBStream {
public:
    MemoryStream() = default;
    explicit MemoryStream(std::vector<uint8_t> content) : bytes(std::move(content)) {}
    Result queryInterface(const char* interfaceId, void** object) override;
    uint32_t addRef() override { return 1; }
    uint32_t release() override { return 1; }
    Result read(void* buffer, int32_t numBytes, int32_t* numBytesRead) override;
    Result write(void* buffer, int32_t numBytes, int32_t* numBytesWritten) override;
    Result seek(int64_t position, int32_t mode, int64_t* result) override;
    Result tell(int64_t* position) override;

    std::vector<uint8_t> bytes;
    int64_t position = 0;
};

class ParameterQueue final : public IParamValueQueue {
public:
    explicit ParameterQueue(ParamId parameter) : id(parameter) {}
    Result queryInterface(const char* interfaceId, void** object) override;
    uint32_t addRef() override { return 1; }
    uint32_t release() override { return 1; }
    ParamId getParameterId() override { return id; }
    int32_t getPointCount() override { return static_cast<int32_t>(points.size()); }
    Result getPoint(int32_t index, int32_t& sampleOffset, ParamValue& value) override;
    Result addPoint(int32_t sampleOffset, ParamValue value, int32_t& index) override;

    struct Point {
        int32_t offset;
        ParamValue value;
    };
    ParamId id;
    std::vector<Point> points;  // as added: tests may add them out of order
};

// The block's incoming changes; queues keep their addresses until clear().
class ParameterChanges final : public IParameterChanges {
public:
    Result queryInterface(const char* interfaceId, void** object) override;
    uint32_t addRef() override { return 1; }
    uint32_t release() override { return 1; }
    int32_t getParameterCount() override { return static_cast<int32_t>(queues.size()); }
    IParamValueQueue* getParameterData(int32_t index) override;
    IParamValueQueue* addParameterData(const ParamId& id, int32_t& index) override;

    // The queue of `id` (made on first use), then the point appended to it.
    void add(ParamId id, int32_t offset, ParamValue value);
    void clear() { queues.clear(); }

    std::vector<std::unique_ptr<ParameterQueue>> queues;
};

// A block's note events, either way: the host's to the plug-in, or what the
// plug-in adds.
class EventList final : public IEventList {
public:
    Result queryInterface(const char* interfaceId, void** object) override;
    uint32_t addRef() override { return 1; }
    uint32_t release() override { return 1; }
    int32_t getEventCount() override { return static_cast<int32_t>(events.size()); }
    Result getEvent(int32_t index, Event& event) override;
    Result addEvent(Event& event) override {
        events.push_back(event);
        return kResultOk;
    }

    std::vector<Event> events;
};

// Counts what the plug-in tells the host.
class ComponentHandler final : public IComponentHandler {
public:
    Result queryInterface(const char* interfaceId, void** object) override;
    uint32_t addRef() override { return 1; }
    uint32_t release() override { return 1; }
    Result beginEdit(ParamId id) override { return note('b', id, 0.0); }
    Result performEdit(ParamId id, ParamValue value) override { return note('p', id, value); }
    Result endEdit(ParamId id) override { return note('e', id, 0.0); }
    Result restartComponent(int32_t flags) override {
        restarts.fetch_add(1);
        lastRestartFlags.store(flags);
        return kResultOk;
    }
    std::atomic<int32_t> restarts{0};
    std::atomic<int32_t> lastRestartFlags{0};

    // The edits the controller reported, in order (main thread only):
    // 'b'egin, 'p'erform, 'e'nd.
    struct Edit {
        char kind;
        ParamId id;
        ParamValue value;
        bool operator==(const Edit& o) const {
            return kind == o.kind && id == o.id && value == o.value;
        }
    };
    std::vector<Edit> edits;

private:
    Result note(char kind, ParamId id, ParamValue value) {
        edits.push_back(Edit{kind, id, value});
        return kResultOk;
    }
};

// A host window's frame with a run loop of its own: keeps what the view
// registers, and runs it when a test says so. Resize requests are granted
// and recorded.
class EditorFrame final : public IPlugFrame, public IRunLoop {
public:
    Result queryInterface(const char* interfaceId, void** object) override;
    uint32_t addRef() override { return 1; }
    uint32_t release() override { return 1; }
    Result resizeView(IPlugView* view, ViewRect* newSize) override;
    Result registerEventHandler(IEventHandler* handler, int fd) override;
    Result unregisterEventHandler(IEventHandler* handler) override;
    Result registerTimer(ITimerHandler* handler, uint64_t milliseconds) override;
    Result unregisterTimer(ITimerHandler* handler) override;

    // What the run loop would do on a tick: every timer, every descriptor.
    void runOnce();

    bool offersRunLoop = true;
    struct Timer {
        ITimerHandler* handler;
        uint64_t milliseconds;
    };
    std::vector<Timer> timers;
    struct Watch {
        IEventHandler* handler;
        int fd;
    };
    std::vector<Watch> watches;
    std::vector<ViewRect> resizes;
};

// The transport vst2-render reports: 4/4 at `tempo`, from 0, rolling or
// stopped; the position is worked out from the frame count before each block.
struct Transport {
    double tempo = 120.0;
    bool playing = false;
    int64_t frame = 0;
    // The context for a block at `frame`; then advance() by its length.
    ProcessContext context(double sampleRate) const;
    void advance(int32_t frames) {
        if (playing) frame += frames;
    }
};

// The library a bundle holds for this architecture, loaded with ModuleEntry
// called; ModuleExit and dlclose on destruction.
class Vst3Module {
public:
    // The bundle folder (…/name.vst3) or the library itself.
    explicit Vst3Module(const std::string& path);
    ~Vst3Module();
    Vst3Module(const Vst3Module&) = delete;
    Vst3Module& operator=(const Vst3Module&) = delete;

    IPluginFactory& factory() const { return *factoryObject; }
    // The factory's audio effect classes, with their version-2 facts when
    // the factory has them (subCategories etc. empty otherwise).
    std::vector<PClassInfo2> audioClasses() const;
    const std::string& libraryPath() const { return library; }

    // The folders a bundle may hold this build's library in, in the order
    // they are tried: x86_64-linux, aarch64-linux, or on 32-bit ARM
    // armv7l-linux and arm-linux (DPF's bundles use the latter).
    static std::vector<std::string> architectureFolders();

private:
    std::string library;
    void* handle = nullptr;
    IPluginFactory* factoryObject = nullptr;
};

class Vst3Effect {
public:
    Vst3Effect(IPluginFactory& factory, const Uid& classId);
    Vst3Effect(Vst3Module& module, const Uid& classId) : Vst3Effect(module.factory(), classId) {}
    // The module's first audio effect class.
    explicit Vst3Effect(Vst3Module& module);
    ~Vst3Effect();
    Vst3Effect(const Vst3Effect&) = delete;
    Vst3Effect& operator=(const Vst3Effect&) = delete;

    // Stereo buses and 32-bit processing at `rate`, then switched on. Throws
    // when the plug-in refuses any of it.
    void activate(double rate, int32_t maxBlock);
    void deactivate();

    // [audio-thread] One block of two channels; `changes`, `context` and
    // `reported` (the plug-in's outgoing changes) may be null.
    Result process(float** inputs, float** outputs, int32_t frames, ParameterChanges* changes,
                   ProcessContext* context, ParameterChanges* reported = nullptr);

    // Component state, and the controller told of it as hosts do.
    std::vector<uint8_t> state();
    bool setState(const std::vector<uint8_t>& bytes);

    // Controller side.
    int32_t parameterCount();
    ParameterInfo parameterInfo(int32_t index);
    std::optional<ParameterInfo> findParameter(const std::string& title);
    std::string valueText(ParamId id, ParamValue normalized);
    std::optional<ParamValue> valueFromText(ParamId id, const std::string& text);

    // The program list of the root unit, by name.
    std::vector<std::string> programNames();

    IComponent* component = nullptr;
    IAudioProcessor* processor = nullptr;
    IEditController* controller = nullptr;
    IUnitInfo* units = nullptr;  // null when the plug-in has none
    ComponentHandler handler;
    bool separateController = false;
    // The input bus's silence flags for the next process(), and what the
    // plug-in set on its output bus in the last one (all ones before it).
    uint64_t inputSilence = 0;
    uint64_t outputSilence = 0;

private:
    bool active = false;
};

// UTF-16 (bounded) to UTF-8 and back.
std::string narrow(const TChar* text, size_t capacity);
void widen(const std::string& text, TChar* out, size_t capacity);

}  // namespace vst3host
