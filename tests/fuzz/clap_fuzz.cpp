// Fuzz target: the CLAP build's state load and event input. The first two
// bytes (little-endian) say how many of the rest are a saved state, read
// through a stream in pieces; what follows is a block's input events, each
// taken as it stands (header, then body, its size clamped into the bytes
// left, and the header's size then says so): times past the block, unsorted, NaN values, unknown
// spaces and types, short events. Checks: load answers as the VST 2.x path does for the same bytes
// and ends in the same state; parameter values stay in their ranges; the block's output is finite;
// a saved state reloads to the same bytes.
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "framework/clap/abi.h"
#include "framework/clap/adapter.h"
#include "framework/plugin.h"
#include "framework/plugin_access.h"
#include "fuzz_support.h"

namespace {

using namespace mpc;

struct Bytes {
    const uint8_t* data;
    size_t size;
    size_t position = 0;
    size_t piece;  // largest read, so that loads assemble a state from parts
};

int64_t readBytes(const ClapIStream* stream, void* buffer, uint64_t size) {
    auto& b = *static_cast<Bytes*>(stream->ctx);
    size_t n = b.size - b.position;
    if (n > size) n = static_cast<size_t>(size);
    if (n > b.piece) n = b.piece;
    if (n > 0) std::memcpy(buffer, b.data + b.position, n);
    b.position += n;
    return static_cast<int64_t>(n);
}

int64_t writeBytes(const ClapOStream* stream, const void* buffer, uint64_t size) {
    auto& out = *static_cast<std::vector<uint8_t>*>(stream->ctx);
    const auto* p = static_cast<const uint8_t*>(buffer);
    out.insert(out.end(), p, p + size);
    return static_cast<int64_t>(size);
}

// The events, each copied to its own 8-byte-aligned place.
struct Events {
    std::vector<std::vector<uint64_t>> storage;
    ClapInputEvents list{
        this,
        [](const ClapInputEvents* l) {
            return static_cast<uint32_t>(static_cast<Events*>(l->ctx)->storage.size());
        },
        [](const ClapInputEvents* l, uint32_t i) -> const ClapEventHeader* {
            auto& all = static_cast<Events*>(l->ctx)->storage;
            return i < all.size() ? reinterpret_cast<const ClapEventHeader*>(all[i].data())
                                  : nullptr;
        }};

    Events(const uint8_t* data, size_t size) {
        size_t at = 0;
        while (size - at >= sizeof(ClapEventHeader)) {
            ClapEventHeader header;
            std::memcpy(&header, data + at, sizeof header);
            size_t length = header.size;
            if (length < sizeof header) length = sizeof header;
            if (length > size - at) length = size - at;
            // A host's size always tells the bytes it holds.
            header.size = static_cast<uint32_t>(length);
            std::vector<uint64_t> event((length + 7) / 8 + 1, 0);
            std::memcpy(event.data(), data + at, length);
            std::memcpy(event.data(), &header, sizeof header);
            storage.push_back(std::move(event));
            at += length;
        }
    }
};

struct ClapInstance {
    ClapHost host{kClapVersion,
                  nullptr,
                  "fuzz",
                  "",
                  "",
                  "",
                  [](const ClapHost*, const char*) -> const void* { return nullptr; },
                  [](const ClapHost*) {},
                  [](const ClapHost*) {},
                  [](const ClapHost*) {}};
    const ClapPlugin* plugin = nullptr;
    const ClapPluginState* state = nullptr;
    const ClapPluginParams* params = nullptr;

    ClapInstance() {
        const auto* factory =
            static_cast<const ClapPluginFactory*>(clapFactory(kClapPluginFactoryId));
        fuzz::require(factory != nullptr, "the library has a plug-in factory");
        plugin =
            factory->createPlugin(factory, &host, factory->getPluginDescriptor(factory, 0)->id);
        fuzz::require(plugin != nullptr && plugin->init(plugin), "the plug-in is created");
        state = static_cast<const ClapPluginState*>(plugin->getExtension(plugin, kClapExtState));
        params = static_cast<const ClapPluginParams*>(plugin->getExtension(plugin, kClapExtParams));
        fuzz::require(state != nullptr && params != nullptr, "state and params are offered");
    }
    ~ClapInstance() { plugin->destroy(plugin); }
    ClapInstance(const ClapInstance&) = delete;
    ClapInstance& operator=(const ClapInstance&) = delete;

    bool load(const uint8_t* data, size_t size, size_t piece) {
        Bytes bytes{data, size, 0, piece};
        const ClapIStream stream{&bytes, readBytes};
        return state->load(plugin, &stream);
    }
    std::vector<uint8_t> save() {
        std::vector<uint8_t> out;
        const ClapOStream stream{&out, writeBytes};
        fuzz::require(state->save(plugin, &stream), "the state saves");
        return out;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool initialised = clapInit(pluginInfo(), &createPlugin);
    fuzz::require(initialised, "clap_entry's init succeeds");
    if (size < 2) return 0;
    size_t stateSize = static_cast<size_t>(data[0]) | static_cast<size_t>(data[1]) << 8;
    if (stateSize > size - 2) stateSize = size - 2;
    const uint8_t* stateBytes = data + 2;
    const uint8_t* eventBytes = stateBytes + stateSize;
    const size_t eventSize = size - 2 - stateSize;

    ClapInstance clap;
    const bool loaded = clap.load(stateBytes, stateSize, 1 + data[0] % 64);
    const std::unique_ptr<mpc::Plugin> reference(createPlugin());
    fuzz::require(PluginAccess::setChunk(*reference, stateBytes, stateSize) == loaded,
                  "the CLAP and VST 2.x paths take the same bytes");
    const std::vector<uint8_t> saved = clap.save();
    fuzz::require(saved == PluginAccess::getChunk(*reference),
                  "both paths end with the same state");

    // A block with the events, the first transport-sized bytes also as the block's transport.
    constexpr uint32_t kFrames = 64;
    fuzz::require(clap.plugin->activate(clap.plugin, 48000.0, 1, kFrames), "the plug-in activates");
    fuzz::require(clap.plugin->startProcessing(clap.plugin), "processing starts");
    Events events(eventBytes, eventSize);
    ClapEventTransport transport{};
    const bool hasTransport = eventSize >= sizeof transport;
    if (hasTransport) std::memcpy(&transport, eventBytes, sizeof transport);
    float in[2][kFrames], out[2][kFrames];
    for (uint32_t i = 0; i < kFrames; ++i) in[0][i] = in[1][i] = (i % 16) / 8.0f - 1.0f;
    float* inputs[2] = {in[0], in[1]};
    float* outputs[2] = {out[0], out[1]};
    ClapAudioBuffer inBuffer{inputs, nullptr, 2, 0, 0};
    ClapAudioBuffer outBuffer{outputs, nullptr, 2, 0, 0};
    const ClapProcess process{0,         kFrames,      hasTransport ? &transport : nullptr,
                              &inBuffer, &outBuffer,   1,
                              1,         &events.list, nullptr};
    fuzz::require(clap.plugin->process(clap.plugin, &process) != kClapProcessError,
                  "the block is processed");
    for (uint32_t i = 0; i < kFrames; ++i)
        fuzz::require(std::isfinite(out[0][i]) && std::isfinite(out[1][i]),
                      "the block's output is finite");
    clap.plugin->stopProcessing(clap.plugin);
    clap.plugin->deactivate(clap.plugin);

    for (uint32_t id = 0; id < clap.params->count(clap.plugin); ++id) {
        ClapParamInfo info{};
        double value = 0.0;
        fuzz::require(clap.params->getInfo(clap.plugin, id, &info) &&
                          clap.params->getValue(clap.plugin, id, &value),
                      "every parameter answers");
        fuzz::require(value >= info.minValue && value <= info.maxValue,
                      "values stay in their ranges");
    }
    const std::vector<uint8_t> after = clap.save();
    ClapInstance copy;
    fuzz::require(copy.load(after.data(), after.size(), after.size()),
                  "a saved state is taken back");
    fuzz::require(copy.save() == after, "a reloaded state saves the same bytes");
    return 0;
}
