// Fuzz target: any bytes restored as the LV2 build's saved state, and the
// same bytes as the events on its atom input. Checks: restore answers
// success or failure, the values equal what the VST 2.x path makes of the same
// bytes and stay normalised, the saved state reloads to the same bytes, and a
// block with those bytes as atom events runs to finite output.
#include <lv2/atom/atom.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/lv2/adapter.h"
#include "framework/lv2/identity.h"
#include "framework/plugin_access.h"
#include "fuzz_support.h"

namespace {

// Numbers each URI from 1 in the order it is first asked for; emplace keeps an existing entry, so
// a repeated URI gets its first id again.
struct Urids {
    std::map<std::string, LV2_URID> ids;
    LV2_URID_Map map{
        this, [](LV2_URID_Map_Handle self, const char* uri) {
            auto& known = static_cast<Urids*>(self)->ids;
            // known.size() + 1 is taken before the insert, so the first URI gets 1 and 0 is never
            // handed out.
            return known.emplace(uri, static_cast<LV2_URID>(known.size() + 1)).first->second;
        }};
    LV2_URID id(const char* uri) { return map.map(map.handle, uri); }
};

struct Blob {
    const uint8_t* data;
    size_t size;
    uint32_t type;
};

// The key is ignored: every key the plug-in asks for gets the same blob, marked POD and carrying
// the blob's type.
const void* retrieve(LV2_State_Handle handle, uint32_t, size_t* size, uint32_t* type,
                     uint32_t* flags) {
    const auto* blob = static_cast<const Blob*>(handle);
    *size = blob->size;
    *type = blob->type;
    *flags = LV2_STATE_IS_POD;
    return blob->data;
}

// Keeps only the last value stored and ignores key, type and flags, so a save holds whatever the
// plug-in stored last.
LV2_State_Status store(LV2_State_Handle handle, uint32_t, const void* value, size_t size, uint32_t,
                       uint32_t) {
    auto* out = static_cast<std::vector<uint8_t>*>(handle);
    const auto* bytes = static_cast<const uint8_t*>(value);
    out->assign(bytes, bytes + size);
    return LV2_STATE_SUCCESS;
}

class Instance {
public:
    // Instantiates at 48 kHz with an empty bundle path and the URID map as the only feature; urids
    // is passed by reference, so it has to stay alive as long as the instance.
    Instance(const LV2_Descriptor& d, Urids& urids) : descriptor(d) {
        const LV2_Feature mapFeature{LV2_URID__map, &urids.map};
        const LV2_Feature* features[] = {&mapFeature, nullptr};
        handle = descriptor.instantiate(&descriptor, 48000.0, "", features);
        fuzz::require(handle != nullptr, "the LV2 plug-in instantiates");
        state = static_cast<const LV2_State_Interface*>(
            descriptor.extension_data(LV2_STATE__interface));
        fuzz::require(state != nullptr, "the LV2 plug-in has the state interface");
        // Activated here; the destructor calls cleanup without a deactivate.
        descriptor.activate(handle);
    }
    ~Instance() { descriptor.cleanup(handle); }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    LV2_State_Status restore(const uint8_t* data, size_t size, uint32_t type) {
        Blob blob{data, size, type};
        // Restores with no flags and no features.
        return state->restore(handle, retrieve, &blob, 0, nullptr);
    }
    std::vector<uint8_t> save() {
        std::vector<uint8_t> chunk;
        fuzz::require(
            state->save(handle, store, &chunk, LV2_STATE_IS_POD, nullptr) == LV2_STATE_SUCCESS,
            "the state saves");
        return chunk;
    }

    const LV2_Descriptor& descriptor;
    LV2_Handle handle = nullptr;
    const LV2_State_Interface* state = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built from the same plugin info and maker that the VST 2.x reference below uses.
    const LV2_Descriptor* descriptor = mpc::lv2Descriptor(mpc::pluginInfo(), &mpc::createPlugin);
    fuzz::require(descriptor != nullptr, "the library describes its plug-in");
    Urids urids;
    // The first URI this fresh map is asked for.
    const LV2_URID chunkType = urids.id(LV2_ATOM__Chunk);

    Instance lv2(*descriptor, urids);
    // The raw fuzz bytes, restored as a single chunk-typed blob.
    const LV2_State_Status status = lv2.restore(data, size, chunkType);
    fuzz::require(status == LV2_STATE_SUCCESS || status == LV2_STATE_ERR_UNKNOWN,
                  "restore answers success or failure");
    const std::vector<uint8_t> saved = lv2.save();

    // The VST 2.x path with the same bytes ends in the same state.
    const std::unique_ptr<mpc::Plugin> reference(mpc::createPlugin());
    // The VST 2.x chunk path must accept exactly the inputs that the LV2 restore accepts.
    const bool taken = mpc::PluginAccess::setChunk(*reference, data, size);
    fuzz::require(taken == (status == LV2_STATE_SUCCESS), "both formats take the same bytes");
    // This holds after a failed load too: both sides must then save the same bytes.
    fuzz::require(mpc::PluginAccess::getChunk(*reference) == saved,
                  "both formats end with the same state");
    for (int32_t i = 0; i < reference->numParameters(); ++i) {
        const float v = reference->normalizedValue(i);
        fuzz::require(v >= 0.0f && v <= 1.0f, "stored values stay in [0, 1]");
    }

    // Shares urids with the first instance, so the chunk type id it receives matches.
    Instance copy(*descriptor, urids);
    fuzz::require(copy.restore(saved.data(), saved.size(), chunkType) == LV2_STATE_SUCCESS,
                  "a saved state is taken back");
    fuzz::require(copy.save() == saved, "a reloaded state saves the same bytes");

    // The same bytes as the body of the atom input's sequence.
    constexpr uint32_t kFrames = 64;
    // Whole 64-bit words give the sequence its alignment. The count 1 + (16 + size) / 8 always
    // covers the 16-byte sequence header plus the bytes: size 5 gives 3 words, which is 24 bytes
    // for the 21 needed.
    std::vector<uint64_t> sequence(1 + (sizeof(LV2_Atom_Sequence) + size) / 8, 0);
    auto* header = reinterpret_cast<LV2_Atom_Sequence*>(sequence.data());
    header->atom.type = urids.id(LV2_ATOM__Sequence);
    // The atom size counts the body header and the bytes but not the atom header itself; the
    // body's unit and pad stay zero from the buffer.
    header->atom.size = static_cast<uint32_t>(sizeof(LV2_Atom_Sequence_Body) + size);
    // Skipped for empty input, so memcpy is never given a zero-length copy from data.
    if (size > 0) std::memcpy(header + 1, data, size);
    // Unknown URIDs in the bytes should meet some known ones.
    for (const char* uri :
         {LV2_ATOM__Object, LV2_ATOM__Float, LV2_ATOM__Double, LV2_ATOM__Long, LV2_ATOM__Int,
          "http://lv2plug.in/ns/ext/time#Position", "http://lv2plug.in/ns/ext/time#speed",
          "http://lv2plug.in/ns/ext/time#bar", "http://lv2plug.in/ns/ext/time#barBeat",
          "http://lv2plug.in/ns/ext/time#beatsPerMinute"})
        urids.id(uri);
    // Room for 11 control values; only parameter ports below 11 are connected.
    float controls[11];
    float in[2][kFrames], out[2][kFrames];
    for (uint32_t i = 0; i < kFrames; ++i) in[0][i] = in[1][i] = (i % 16) / 8.0f - 1.0f;
    const mpc::Lv2PortLayout ports = mpc::lv2PortLayout(*reference);
    for (int32_t p = 0; p < ports.numParameters && p < 11; ++p) {
        // Each control port starts at the reference's plain value for that parameter.
        controls[p] = reference->parameter(p).toPlain(reference->normalizedValue(p));
        lv2.descriptor.connect_port(lv2.handle, static_cast<uint32_t>(p), &controls[p]);
    }
    lv2.descriptor.connect_port(lv2.handle, static_cast<uint32_t>(ports.firstInput()), in[0]);
    lv2.descriptor.connect_port(lv2.handle, static_cast<uint32_t>(ports.firstInput() + 1), in[1]);
    lv2.descriptor.connect_port(lv2.handle, static_cast<uint32_t>(ports.firstOutput()), out[0]);
    lv2.descriptor.connect_port(lv2.handle, static_cast<uint32_t>(ports.firstOutput() + 1), out[1]);
    // The control port receives the sequence built above.
    lv2.descriptor.connect_port(lv2.handle, static_cast<uint32_t>(ports.control()), header);
    // The block runs on the first instance, whose state came from the fuzz restore.
    lv2.descriptor.run(lv2.handle, kFrames);
    for (uint32_t i = 0; i < kFrames; ++i)
        fuzz::require(std::isfinite(out[0][i]) && std::isfinite(out[1][i]),
                      "the block's output is finite");
    return 0;
}
