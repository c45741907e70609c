// A small LV2 host on lilv, for the tests and lv2-render: loads one bundle,
// instantiates its plug-in, drives its ports like a real host (control values,
// audio buffers, time:Position atoms on the atom input) and saves, restores
// and loads presets and state through lilv.
#pragma once

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace lv2host {

struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// URIs <-> URIDs, shared by everything one World loads.
class UridMap {
public:
    UridMap();
    LV2_URID map(const std::string& uri);
    const char* unmap(LV2_URID id) const;
    LV2_URID_Map* mapFeature() { return &mapData; }
    LV2_URID_Unmap* unmapFeature() { return &unmapData; }

private:
    std::map<std::string, LV2_URID> ids;
    std::vector<std::unique_ptr<std::string>> uris;  // by id - 1; addresses stay
    LV2_URID_Map mapData;
    LV2_URID_Unmap unmapData;
};

// The transport as a host reports it on the atom port.
struct Transport {
    double frame = 0.0;
    double speed = 0.0;
    double beatsPerMinute = 120.0;
    double bar = 0.0;
    double barBeat = 0.0;  // sent as a double, so that no position bits are lost
    double beatsPerBar = 4.0;
    double beatUnit = 4.0;
};

class World {
public:
    // Loads the bundle folder (and the LV2 specifications from LV2_PATH or the
    // system, for plug-in classes and presets); throws when it holds no plug-in.
    explicit World(const std::string& bundleDir);
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    LilvWorld* lilv() { return world; }
    const LilvPlugin* plugin() const { return thePlugin; }
    UridMap& urids() { return uridMap; }
    // The factory presets by label, in no particular order.
    std::vector<std::string> presetLabels();
    // A preset's state (owned by the caller through the deleter); throws when unknown.
    std::unique_ptr<LilvState, void (*)(LilvState*)> preset(const std::string& label);

private:
    LilvWorld* world = nullptr;
    const LilvPlugin* thePlugin = nullptr;
    UridMap uridMap;
};

class Instance {
public:
    // maxBlock: what the host tells through the options feature (bufsz:maxBlockLength).
    // Without features the plug-in gets none at all (no urid:map, no options),
    // as from lv2apply.
    enum class Features { Offered, None };
    Instance(World& world, double sampleRate, int32_t maxBlock,
             Features offered = Features::Offered);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    uint32_t numPorts() const { return static_cast<uint32_t>(kinds.size()); }
    uint32_t portIndex(const std::string& symbol) const;  // throws when unknown
    // Control input values, as the host's port buffers hold them.
    void set(const std::string& symbol, float value) { controls[portIndex(symbol)] = value; }
    float get(const std::string& symbol) const { return controls[portIndex(symbol)]; }
    float& control(uint32_t port) { return controls[port]; }
    // Leaves the port unconnected (null) from now on, as a careless host might.
    void disconnect(uint32_t port);
    // connect_port as it is, for a host that moves its buffers between runs.
    void connectRaw(uint32_t port, void* data);

    void activate();
    void deactivate();

    // One run() of n frames: channel pointers of the stereo input and output
    // (the same pointers for in-place processing). When a transport is given,
    // a time:Position with it goes to the atom input at frame 0; otherwise
    // the sequence is empty. n may be 0.
    void run(const float* const in[2], float* const out[2], uint32_t n, const Transport* transport);
    // run() in two halves: the host's work (buffers, atoms) and the plug-in's
    // run() alone, for measuring the latter.
    void prepareRun(const float* const in[2], float* const out[2], const Transport* transport);
    void runPlugin(uint32_t n);
    // Raw bytes as the atom input's whole sequence (header included), for
    // damaged input; run() then sends them instead of a position, once.
    void sendRawSequence(const std::vector<uint8_t>& bytes);

    // Presets and state through lilv, port values included.
    void applyState(const LilvState* state);
    std::unique_ptr<LilvState, void (*)(LilvState*)> saveState();
    std::string saveStateText(const std::string& uri);
    void loadStateText(const std::string& text);
    // A state file as hosts save one (Ardour's plugins/N/stateM/state.ttl,
    // whose subject is the file itself).
    void loadStateFile(const std::string& path);

    // The plug-in's own state interface, for hostile input.
    const LV2_State_Interface* stateInterface() const;
    LV2_Handle handle() const;

private:
    static const void* getPortValue(const char* symbol, void* self, uint32_t* size, uint32_t* type);
    static void setPortValue(const char* symbol, void* self, const void* value, uint32_t size,
                             uint32_t type);
    void connectAll();

    World& world;
    LilvInstance* instance = nullptr;
    enum class Kind { Control, AudioIn, AudioOut, Atom, Other };
    std::vector<Kind> kinds;
    std::vector<float> controls;  // one cell per port (used by control ports)
    std::vector<uint32_t> audioIn, audioOut;
    uint32_t atomPort = UINT32_MAX;
    std::vector<uint64_t> atomBuffer;  // 8-byte aligned
    std::vector<uint8_t> raw;
    bool active = false;
    int32_t blockOption;
    std::vector<LV2_Feature> featureStore;
    std::vector<const LV2_Feature*> features;
    std::vector<LV2_Options_Option> options;
    std::string stateError;  // from lilv's port value callback
};

// An LV2 UI library hosted as an embedding host does it: ui:parent (a
// window ID), ui:resize both ways, ui:touch, the options with ui:scaleFactor,
// port events in and write_function out, driven through ui:idleInterface.
// Records what the UI asks of the host (main thread only).
class UiHost {
public:
    // dlopen of the UI library `binary`, its descriptor for `uiUri`.
    UiHost(const std::string& binary, const std::string& uiUri);
    ~UiHost();
    UiHost(const UiHost&) = delete;
    UiHost& operator=(const UiHost&) = delete;

    // instantiate for `pluginUri` inside window `parent` (0: no ui:parent);
    // false when the UI refuses.
    bool open(const std::string& pluginUri, unsigned long parent, float scale = 1.0f,
              bool offerTouch = true);
    void close();
    bool isOpen() const { return handle != nullptr; }
    // One float control value to the UI, as hosts send the ports' values.
    void portEvent(uint32_t port, float value);
    // ui:idleInterface; false when the UI offers none.
    bool idle();
    // The UI's own ui:resize: the host's new size. false when it offers none
    // or refuses.
    bool resize(int width, int height);

    struct Write {
        uint32_t port;
        float value;
        bool operator==(const Write& o) const { return port == o.port && value == o.value; }
    };
    std::vector<Write> writes;
    struct Touch {
        uint32_t port;
        bool grabbed;
        bool operator==(const Touch& o) const { return port == o.port && grabbed == o.grabbed; }
    };
    std::vector<Touch> touches;
    std::vector<std::pair<int, int>> sizes;  // the UI's ui_resize calls
    void* widget = nullptr;

private:
    void* library = nullptr;
    const LV2UI_Descriptor* descriptor = nullptr;
    LV2UI_Handle handle = nullptr;
    UridMap urids;
    float scaleValue = 1.0f;
    LV2UI_Resize resizeFeature{};
    LV2UI_Touch touchFeature{};
    std::vector<LV2_Options_Option> options;
};

}  // namespace lv2host
