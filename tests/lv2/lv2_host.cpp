/*
 * Provides a small lilv-based host for driving one LV2 plug-in and its UI in tests. UridMap gives
 * every URI a stable number that both the plug-in and lilv use. World loads a single bundle, finds
 * its plug-in and looks up presets by label. Instance instantiates that plug-in, sorts its ports,
 * owns the control values and the atom input buffer, and round-trips state through lilv using the
 * setPortValue and getPortValue callbacks. Each block needs prepareRun (audio connections plus a
 * fresh atom sequence) before runPlugin. UiHost loads a UI library with dlopen and records the
 * sizes, touches and port writes the UI sends back.
 */
#include "lv2_host.h"

#include <lv2/buf-size/buf-size.h>
#include <lv2/presets/presets.h>
#include <lv2/time/time.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

namespace lv2host {

// ---------------------------------------------------------------- UridMap

UridMap::UridMap() {
    // The C callbacks cast the handle back to this object, so it has to stay at this address for
    // as long as a plug-in or lilv holds the features.
    mapData.handle = this;
    mapData.map = [](LV2_URID_Map_Handle self, const char* uri) {
        return static_cast<UridMap*>(self)->map(uri);
    };
    unmapData.handle = this;
    unmapData.unmap = [](LV2_URID_Unmap_Handle self, LV2_URID id) {
        return static_cast<UridMap*>(self)->unmap(id);
    };
}

// Ids start at 1 and increase in order of first sight, so 0 is never handed out. Mapping "a", then
// "b", then "a" again returns 1, 2, 1.
LV2_URID UridMap::map(const std::string& uri) {
    const auto found = ids.find(uri);
    if (found != ids.end()) return found->second;
    // Each string is held through unique_ptr, so the c_str() pointers returned by unmap stay valid
    // when the vector grows.
    uris.push_back(std::make_unique<std::string>(uri));
    const auto id = static_cast<LV2_URID>(uris.size());
    ids.emplace(uri, id);
    return id;
}

// Returns null for 0 and for any id not yet handed out.
const char* UridMap::unmap(LV2_URID id) const {
    return id >= 1 && id <= uris.size() ? uris[id - 1]->c_str() : nullptr;
}

// ---------------------------------------------------------------- World

namespace {

// Owns one LilvNode for the length of a scope. Copying is deleted so that no node is ever freed
// twice.
struct Node {
    LilvNode* node;
    explicit Node(LilvNode* n) : node(n) {}
    ~Node() { lilv_node_free(node); }
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
};

// Plain function used as the deleter of the unique_ptr returned by preset and saveState.
void freeState(LilvState* state) { lilv_state_free(state); }

}  // namespace

World::World(const std::string& bundleDir) : world(lilv_world_new()) {
    // A constructor that throws gets no destructor call, so every later failure path frees the
    // world itself before throwing.
    if (world == nullptr) throw Error("lilv cannot make a world");
    // The specifications (classes, presets vocabulary) from the system's
    // bundles; the plug-in only from the bundle given.
    lilv_world_load_specifications(world);
    lilv_world_load_plugin_classes(world);
    // lilv needs an absolute file URI. realpath also fails on a missing folder, and the buffer it
    // allocates is freed once the URI is built.
    char* absolute = realpath(bundleDir.c_str(), nullptr);
    if (absolute == nullptr) {
        lilv_world_free(world);
        throw Error("no such bundle folder: " + bundleDir);
    }
    std::string uri = std::string("file://") + absolute;
    std::free(absolute);
    // The search below matches each plug-in's bundle URI node exactly, so the folder URI has to
    // end in a slash just as a bundle URI does.
    if (uri.back() != '/') uri += '/';
    Node bundle(lilv_new_uri(world, uri.c_str()));
    lilv_world_load_bundle(world, bundle.node);
    const LilvPlugins* plugins = lilv_world_get_all_plugins(world);
    // If the bundle holds several plug-ins, the last one listed is kept.
    LILV_FOREACH(plugins, it, plugins) {
        const LilvPlugin* p = lilv_plugins_get(plugins, it);
        if (lilv_node_equals(lilv_plugin_get_bundle_uri(p), bundle.node)) thePlugin = p;
    }
    if (thePlugin == nullptr) {
        lilv_world_free(world);
        throw Error("no LV2 plug-in in " + bundleDir);
    }
}

World::~World() { lilv_world_free(world); }

// Each preset resource is loaded before its rdfs:label is read. Presets without a label are
// skipped, and each label node is freed after it is copied.
std::vector<std::string> World::presetLabels() {
    std::vector<std::string> labels;
    Node presetClass(lilv_new_uri(world, LV2_PRESETS__Preset));
    Node label(lilv_new_uri(world, LILV_NS_RDFS "label"));
    LilvNodes* presets = lilv_plugin_get_related(thePlugin, presetClass.node);
    LILV_FOREACH(nodes, it, presets) {
        const LilvNode* preset = lilv_nodes_get(presets, it);
        lilv_world_load_resource(world, preset);
        LilvNode* name = lilv_world_get(world, preset, label.node, nullptr);
        if (name != nullptr) labels.emplace_back(lilv_node_as_string(name));
        lilv_node_free(name);
    }
    lilv_nodes_free(presets);
    return labels;
}

// Returns the first preset whose label equals wanted exactly, and throws if none does. The state's
// URIDs come from this world's map, which Instance also offers the plug-in.
std::unique_ptr<LilvState, void (*)(LilvState*)> World::preset(const std::string& wanted) {
    Node presetClass(lilv_new_uri(world, LV2_PRESETS__Preset));
    Node label(lilv_new_uri(world, LILV_NS_RDFS "label"));
    LilvNodes* presets = lilv_plugin_get_related(thePlugin, presetClass.node);
    LilvState* found = nullptr;
    LILV_FOREACH(nodes, it, presets) {
        const LilvNode* preset = lilv_nodes_get(presets, it);
        lilv_world_load_resource(world, preset);
        LilvNode* name = lilv_world_get(world, preset, label.node, nullptr);
        const bool match = name != nullptr && wanted == lilv_node_as_string(name);
        lilv_node_free(name);
        if (match) {
            found = lilv_state_new_from_world(world, uridMap.mapFeature(), preset);
            break;
        }
    }
    lilv_nodes_free(presets);
    if (found == nullptr) throw Error("no preset '" + wanted + "'");
    return {found, freeState};
}

// ---------------------------------------------------------------- Instance

namespace {

// 8192 bytes is 1024 words of 8 bytes, which keeps every atom 8-byte aligned.
constexpr size_t kAtomCapacity = 8192;  // bytes of the atom input's buffer

// Appends atoms to an atom sequence in a buffer of 8-byte words.
class SequenceWriter {
public:
    // Building a writer resets the buffer to an empty sequence. Its size covers only the 8-byte
    // sequence body, so the first event starts at byte 16.
    SequenceWriter(std::vector<uint64_t>& words, LV2_URID sequenceType) : buffer(words) {
        auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(buffer.data());
        sequence->atom.type = sequenceType;
        sequence->atom.size = sizeof(LV2_Atom_Sequence_Body);
        sequence->body.unit = 0;
        sequence->body.pad = 0;
    }
    LV2_Atom_Sequence* sequence() { return reinterpret_cast<LV2_Atom_Sequence*>(buffer.data()); }

    // The header is written first and then counted by grow. The event's body size starts at 0 and
    // grows only through append.
    void beginEvent(int64_t frames, LV2_URID type) {
        event = static_cast<uint32_t>(end());
        auto* e = reinterpret_cast<LV2_Atom_Event*>(bytes() + event);
        e->time.frames = frames;
        e->body.type = type;
        e->body.size = 0;
        grow(sizeof(LV2_Atom_Event));
    }
    void objectHeader(LV2_URID otype) {
        const LV2_Atom_Object_Body body{0, otype};
        append(&body, sizeof body);
    }
    template <typename T>
    void property(LV2_URID key, LV2_URID type, T value) {
        // Key, context and value header make 16 bytes. A double value brings a property to 24
        // bytes; a float brings it to 20, and pad then adds 4.
        const LV2_Atom_Property_Body head{key, 0, {sizeof(T), type}};
        append(&head, sizeof head);
        append(&value, sizeof value);
        pad();
    }
    void endEvent() { pad(); }

private:
    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(buffer.data()); }
    // The byte offset just past the last written byte: the atom header plus the sequence's size.
    size_t end() { return sizeof(LV2_Atom) + sequence()->atom.size; }
    void grow(size_t n) {
        // Only the sequence size is bumped here; callers write the bytes. Going past the buffer
        // throws rather than writing.
        if (end() + n > buffer.size() * sizeof(uint64_t)) throw Error("atom buffer full");
        sequence()->atom.size += static_cast<uint32_t>(n);
    }
    void append(const void* data, size_t n) {
        const size_t at = end();
        grow(n);
        std::memcpy(bytes() + at, data, n);
        // Appended bytes also count toward the open event's atom size. Padding goes through grow
        // only, so it never counts, since atom sizes exclude padding.
        reinterpret_cast<LV2_Atom_Event*>(bytes() + event)->body.size += static_cast<uint32_t>(n);
    }
    void pad() {
        // For example, end at 36 gives 4 bytes of zeros and moves end to 40; end at 40 adds
        // nothing.
        const size_t padding = (8 - end() % 8) % 8;
        if (padding == 0) return;
        const size_t at = end();
        grow(padding);
        std::memset(bytes() + at, 0, padding);
    }

    std::vector<uint64_t>& buffer;
    // The byte offset of the open event's header within the buffer.
    uint32_t event = 0;
};

}  // namespace

// The options, features and blockOption are members because the plug-in may keep pointers to them
// for its lifetime. Anything other than Features::Offered leaves the plug-in with only the null
// terminator.
Instance::Instance(World& w, double sampleRate, int32_t maxBlock, Features offered)
    : world(w), atomBuffer(kAtomCapacity / sizeof(uint64_t)), blockOption(maxBlock) {
    UridMap& urids = world.urids();
    // The all-zero entry ends the options array.
    options = {
        {LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t),
         urids.map(LV2_ATOM__Int), &blockOption},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
    };
    featureStore = {{LV2_URID__map, urids.mapFeature()},
                    {LV2_URID__unmap, urids.unmapFeature()},
                    {LV2_OPTIONS__options, options.data()},
                    {LV2_BUF_SIZE__boundedBlockLength, nullptr}};
    if (offered == Features::Offered)
        for (LV2_Feature& f : featureStore) features.push_back(&f);
    features.push_back(nullptr);

    const LilvPlugin* plugin = world.plugin();
    instance = lilv_plugin_instantiate(plugin, sampleRate, features.data());
    if (instance == nullptr) throw Error("the plug-in refused to instantiate");

    LilvWorld* lw = world.lilv();
    Node input(lilv_new_uri(lw, LILV_URI_INPUT_PORT));
    Node controlClass(lilv_new_uri(lw, LILV_URI_CONTROL_PORT));
    Node audioClass(lilv_new_uri(lw, LILV_URI_AUDIO_PORT));
    Node atomClass(lilv_new_uri(lw, LV2_ATOM__AtomPort));
    const uint32_t n = lilv_plugin_get_num_ports(plugin);
    std::vector<float> defaults(n);
    lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
    // controls spans every port so that port i reads controls[i]; entries for other kinds are
    // never connected.
    controls.assign(n, 0.0f);
    for (uint32_t i = 0; i < n; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        const bool in = lilv_port_is_a(plugin, port, input.node);
        Kind kind = Kind::Other;
        // Only input control ports count as Control; output control ports stay Other and are never
        // connected here.
        if (lilv_port_is_a(plugin, port, controlClass.node) && in) {
            kind = Kind::Control;
            controls[i] = defaults[i];
        } else if (lilv_port_is_a(plugin, port, audioClass.node)) {
            kind = in ? Kind::AudioIn : Kind::AudioOut;
            (in ? audioIn : audioOut).push_back(i);
        } else if (lilv_port_is_a(plugin, port, atomClass.node) && in) {
            kind = Kind::Atom;
            atomPort = i;
        }
        kinds.push_back(kind);
    }
    // prepareRun uses channels 0 and 1, so exactly two audio inputs and two audio outputs are
    // required.
    if (audioIn.size() != 2 || audioOut.size() != 2) throw Error("not a stereo effect");
    // Controls and the atom buffer are connected once here; audio is connected again on every run.
    connectAll();
}

Instance::~Instance() {
    // Deactivates only after an activate, keeping the two calls paired.
    if (active) lilv_instance_deactivate(instance);
    lilv_instance_free(instance);
}

// The ports point into controls and atomBuffer, so neither may be reallocated afterwards.
void Instance::connectAll() {
    for (uint32_t i = 0; i < numPorts(); ++i)
        if (kinds[i] == Kind::Control) lilv_instance_connect_port(instance, i, &controls[i]);
    if (atomPort != UINT32_MAX) lilv_instance_connect_port(instance, atomPort, atomBuffer.data());
}

// Throws for a symbol the plug-in does not have.
uint32_t Instance::portIndex(const std::string& symbol) const {
    LilvWorld* lw = world.lilv();
    Node name(lilv_new_string(lw, symbol.c_str()));
    const LilvPort* port = lilv_plugin_get_port_by_symbol(world.plugin(), name.node);
    if (port == nullptr) throw Error("no port '" + symbol + "'");
    return lilv_port_get_index(world.plugin(), port);
}

// Marking the port Other stops connectAll and prepareRun from reconnecting it. For the atom port
// no further sequences are written either.
void Instance::disconnect(uint32_t port) {
    kinds.at(port) = Kind::Other;
    if (port == atomPort) atomPort = UINT32_MAX;
    lilv_instance_connect_port(instance, port, nullptr);
}

// kinds is left unchanged, so an audio port connected this way is reconnected by the next
// prepareRun unless it was disconnected first.
void Instance::connectRaw(uint32_t port, void* data) {
    lilv_instance_connect_port(instance, port, data);
}

void Instance::activate() {
    lilv_instance_activate(instance);
    active = true;
}

void Instance::deactivate() {
    lilv_instance_deactivate(instance);
    active = false;
}

void Instance::run(const float* const in[2], float* const out[2], uint32_t n,
                   const Transport* transport) {
    prepareRun(in, out, transport);
    runPlugin(n);
}

// Nothing but the plug-in's run happens here, which is why allocation counting can bracket just
// this call.
void Instance::runPlugin(uint32_t n) { lilv_instance_run(instance, n); }

// Audio is reconnected on every call because each block may bring different buffers. Ports that
// were disconnected are skipped.
void Instance::prepareRun(const float* const in[2], float* const out[2],
                          const Transport* transport) {
    for (size_t c = 0; c < 2; ++c) {
        if (kinds[audioIn[c]] == Kind::AudioIn)
            lilv_instance_connect_port(instance, audioIn[c], const_cast<float*>(in[c]));
        if (kinds[audioOut[c]] == Kind::AudioOut)
            lilv_instance_connect_port(instance, audioOut[c], out[c]);
    }
    if (atomPort != UINT32_MAX) {
        UridMap& u = world.urids();
        // A pending raw sequence is used for exactly one run instead of the generated one.
        // Clearing it lets the next run build a sequence again.
        if (!raw.empty()) {
            std::memcpy(atomBuffer.data(), raw.data(), std::min(raw.size(), kAtomCapacity));
            raw.clear();
        } else {
            // Every run starts from an empty sequence. Without a transport the plug-in sees no
            // events at all.
            SequenceWriter writer(atomBuffer, u.map(LV2_ATOM__Sequence));
            if (transport != nullptr) {
                const LV2_URID d = u.map(LV2_ATOM__Double);
                const LV2_URID f = u.map(LV2_ATOM__Float);
                // A single event at frame 0 holds a time:Position object with seven properties.
                // frame and bar are sent as Long, speed and beatsPerBar as Float, tempo and
                // barBeat as Double, and beatUnit as Int.
                writer.beginEvent(0, u.map(LV2_ATOM__Object));
                writer.objectHeader(u.map(LV2_TIME__Position));
                writer.property(u.map(LV2_TIME__frame), u.map(LV2_ATOM__Long),
                                static_cast<int64_t>(transport->frame));
                writer.property(u.map(LV2_TIME__speed), f, static_cast<float>(transport->speed));
                writer.property(u.map(LV2_TIME__beatsPerMinute), d, transport->beatsPerMinute);
                writer.property(u.map(LV2_TIME__bar), u.map(LV2_ATOM__Long),
                                static_cast<int64_t>(transport->bar));
                writer.property(u.map(LV2_TIME__barBeat), d, transport->barBeat);
                writer.property(u.map(LV2_TIME__beatsPerBar), f,
                                static_cast<float>(transport->beatsPerBar));
                writer.property(u.map(LV2_TIME__beatUnit), u.map(LV2_ATOM__Int),
                                static_cast<int32_t>(transport->beatUnit));
                writer.endEvent();
            }
        }
    }
}

void Instance::sendRawSequence(const std::vector<uint8_t>& bytes) {
    // Anything larger than the atom buffer is refused; the rest is copied and waits for the next
    // prepareRun.
    if (bytes.size() > kAtomCapacity) throw Error("raw sequence larger than the atom buffer");
    raw = bytes;
}

// Turns Float, Double or Int atoms into a float, for example Int 3 into 3.0f, and sets the port by
// symbol. Failures go into stateError, which applyState turns into an exception.
void Instance::setPortValue(const char* symbol, void* self, const void* value, uint32_t size,
                            uint32_t type) {
    // Called from lilv's C code: nothing may be thrown through it.
    auto* me = static_cast<Instance*>(self);
    try {
        UridMap& u = me->world.urids();
        float v = 0.0f;
        if (type == u.map(LV2_ATOM__Float) && size == sizeof(float)) {
            std::memcpy(&v, value, sizeof v);
        } else if (type == u.map(LV2_ATOM__Double) && size == sizeof(double)) {
            double d;
            std::memcpy(&d, value, sizeof d);
            v = static_cast<float>(d);
        } else if (type == u.map(LV2_ATOM__Int) && size == sizeof(int32_t)) {
            int32_t i;
            std::memcpy(&i, value, sizeof i);
            v = static_cast<float>(i);
        } else {
            me->stateError = std::string("port value of an unexpected type for ") + symbol;
            return;
        }
        me->set(symbol, v);
    } catch (const std::exception& error) {
        me->stateError = error.what();
    }
}

// Hands lilv a pointer straight into controls, and only for input control ports. Unknown symbols
// and other ports report size 0, type 0 and null.
const void* Instance::getPortValue(const char* symbol, void* self, uint32_t* size, uint32_t* type) {
    auto* me = static_cast<Instance*>(self);
    const LilvPort* found = nullptr;
    {
        // The scope frees the symbol node as soon as the lookup is done.
        Node name(lilv_new_string(me->world.lilv(), symbol));
        found = lilv_plugin_get_port_by_symbol(me->world.plugin(), name.node);
    }
    const uint32_t port =
        found != nullptr ? lilv_port_get_index(me->world.plugin(), found) : UINT32_MAX;
    if (port >= me->numPorts() || me->kinds[port] != Kind::Control) {
        *size = 0;
        *type = 0;
        return nullptr;
    }
    *size = sizeof(float);
    *type = me->world.urids().map(LV2_ATOM__Float);
    return &me->controls[port];
}

void Instance::applyState(const LilvState* state) {
    // Clearing first stops an error left from an earlier restore from throwing now. When several
    // ports fail, the last message is the one thrown.
    stateError.clear();
    lilv_state_restore(state, instance, &Instance::setPortValue, this, 0, features.data());
    if (!stateError.empty()) throw Error(stateError);
}

std::unique_ptr<LilvState, void (*)(LilvState*)> Instance::saveState() {
    // Port values come from getPortValue, and the offered features go to the plug-in's own save.
    LilvState* state = lilv_state_new_from_instance(
        world.plugin(), instance, world.urids().mapFeature(), nullptr, nullptr, nullptr, nullptr,
        &Instance::getPortValue, this, 0, features.data());
    if (state == nullptr) throw Error("lilv could not save the state");
    return {state, freeState};
}

std::string Instance::saveStateText(const std::string& uri) {
    auto state = saveState();
    // The text is serialised under the given URI; lilv's copy is freed once it has been copied
    // into the string.
    char* text =
        lilv_state_to_string(world.lilv(), world.urids().mapFeature(), world.urids().unmapFeature(),
                             state.get(), uri.c_str(), nullptr);
    if (text == nullptr) throw Error("lilv could not write the state");
    std::string result(text);
    lilv_free(text);
    return result;
}

void Instance::loadStateText(const std::string& text) {
    // The parsed state is applied and then freed.
    LilvState* state =
        lilv_state_new_from_string(world.lilv(), world.urids().mapFeature(), text.c_str());
    if (state == nullptr) throw Error("lilv could not read the state");
    applyState(state);
    lilv_state_free(state);
}

void Instance::loadStateFile(const std::string& path) {
    LilvState* state =
        lilv_state_new_from_file(world.lilv(), world.urids().mapFeature(), nullptr, path.c_str());
    if (state == nullptr) throw Error("lilv could not read the state file " + path);
    applyState(state);
    lilv_state_free(state);
}

const LV2_State_Interface* Instance::stateInterface() const {
    // The test calls save through this directly, with handle() as its instance.
    return static_cast<const LV2_State_Interface*>(
        lilv_instance_get_extension_data(instance, LV2_STATE__interface));
}

LV2_Handle Instance::handle() const { return lilv_instance_get_handle(instance); }

// ------------------------------------------------------------------ UI host

UiHost::UiHost(const std::string& binary, const std::string& uiUri) {
    // RTLD_LOCAL keeps the UI library's symbols out of the global namespace.
    library = dlopen(binary.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) throw Error(std::string("cannot load the UI: ") + dlerror());
    const auto entry =
        reinterpret_cast<LV2UI_DescriptorFunction>(dlsym(library, "lv2ui_descriptor"));
    // Descriptors are read by index until one is null. The last one whose URI matches wins, and a
    // library without the entry point leaves descriptor null, which then throws.
    for (uint32_t i = 0; entry != nullptr; ++i) {
        const LV2UI_Descriptor* d = entry(i);
        if (d == nullptr) break;
        if (uiUri == d->URI) descriptor = d;
    }
    if (descriptor == nullptr) throw Error("the library has no UI " + uiUri);
    resizeFeature.handle = this;
    // Every size request from the UI is recorded and reported as a success.
    resizeFeature.ui_resize = [](LV2UI_Feature_Handle h, int width, int height) {
        static_cast<UiHost*>(h)->sizes.emplace_back(width, height);
        return 0;
    };
    touchFeature.handle = this;
    touchFeature.touch = [](LV2UI_Feature_Handle h, uint32_t port, bool grabbed) {
        static_cast<UiHost*>(h)->touches.push_back(Touch{port, grabbed});
    };
}

UiHost::~UiHost() {
    // cleanup is code inside the library, so it has to run before dlclose.
    close();
    dlclose(library);
}

bool UiHost::open(const std::string& pluginUri, unsigned long parent, float scale,
                  bool offerTouch) {
    // Opening again first cleans up any UI already open. scaleValue is a member because the
    // options point at it.
    close();
    scaleValue = scale;
    options = {LV2_Options_Option{LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_UI__scaleFactor),
                                  sizeof(float), urids.map(LV2_ATOM__Float), &scaleValue},
               LV2_Options_Option{LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
    const LV2_Feature parentFeature{LV2_UI__parent, reinterpret_cast<void*>(parent)};
    const LV2_Feature resize{LV2_UI__resize, &resizeFeature};
    const LV2_Feature touch{LV2_UI__touch, &touchFeature};
    const LV2_Feature map{LV2_URID__map, urids.mapFeature()};
    const LV2_Feature opts{LV2_OPTIONS__options, options.data()};
    std::vector<const LV2_Feature*> features = {&resize, &map, &opts};
    // A parent of 0 leaves ui:parent out, and touch is offered only on request; the editor tests
    // use both cases.
    if (parent != 0) features.push_back(&parentFeature);
    if (offerTouch) features.push_back(&touch);
    features.push_back(nullptr);
    const LV2UI_Write_Function write = [](LV2UI_Controller controller, uint32_t port, uint32_t size,
                                          uint32_t format, const void* buffer) {
        // Only plain float control writes (format 0) are recorded; every other write is dropped.
        if (format != 0 || size != sizeof(float)) return;
        float value = 0.0f;
        std::memcpy(&value, buffer, sizeof value);
        static_cast<UiHost*>(controller)->writes.push_back(Write{port, value});
    };
    // Reset so that a failed instantiate leaves no stale widget.
    widget = nullptr;
    handle = descriptor->instantiate(descriptor, pluginUri.c_str(), "", write, this, &widget,
                                     features.data());
    return handle != nullptr;
}

void UiHost::close() {
    // Nulling the handle lets close be called any number of times.
    if (handle != nullptr) descriptor->cleanup(handle);
    handle = nullptr;
}

void UiHost::portEvent(uint32_t port, float value) {
    descriptor->port_event(handle, port, sizeof value, 0, &value);
}

bool UiHost::idle() {
    const auto* idle =
        static_cast<const LV2UI_Idle_Interface*>(descriptor->extension_data(LV2_UI__idleInterface));
    // False when the UI has no idle interface or its idle call returns nonzero.
    return idle != nullptr && idle->idle(handle) == 0;
}

bool UiHost::resize(int width, int height) {
    // This is the UI's own resize interface, for host-driven sizes; the UI's requests arrive
    // through resizeFeature and land in sizes.
    const auto* own = static_cast<const LV2UI_Resize*>(descriptor->extension_data(LV2_UI__resize));
    return own != nullptr && own->ui_resize(handle, width, height) == 0;
}

}  // namespace lv2host
