// Shared pieces of the CLAP translation tests: a test effect behind the
// adapter's real entry (clap_entry's three slots, linked into the test), and
// the project's CLAP test host driving it. The test effects come from the
// core's tests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/clap/adapter.h"
#include "tests/clap/clap_host.h"
#include "tests/framework/test_effect.h"

namespace mpc_test {

constexpr char kClapTestId[] = "tests.recording-effect";

// The test identity with a CLAP ID, as `change` leaves it.
template <class Change>
mpc::PluginInfo clapInfo(Change change) {
    return testInfoWith([&](mpc::PluginInfo& info) {
        info.ids.clapId = kClapTestId;
        change(info);
    });
}
inline mpc::PluginInfo clapInfo() {
    return clapInfo([](mpc::PluginInfo&) {});
}

// A recording effect with the given parameters.
class ParameterEffect : public RecordingEffect {
public:
    ParameterEffect(const mpc::PluginInfo& info, const std::vector<mpc::Parameter>& descriptors)
        : RecordingEffect(info) {
        for (const mpc::Parameter& p : descriptors) addParameter(p);
    }
};

// The library as a host sees it, offering the effects `make` makes; the
// last one made is the instance's. One rig at a time: the entry is global.
class ClapRig {
public:
    explicit ClapRig(std::function<RecordingEffect*()> make) : maker(std::move(make)) {
        const std::unique_ptr<RecordingEffect> probe(maker());
        info = probe->info();
        live = this;
        library = std::make_unique<claptest::Library>(kEntry, "recording-effect.clap");
    }
    ~ClapRig() {
        plugin.reset();
        library.reset();
        live = nullptr;
    }
    ClapRig(const ClapRig&) = delete;
    ClapRig& operator=(const ClapRig&) = delete;

    // create_plugin and init, as the host does.
    claptest::Instance& open() {
        plugin = std::make_unique<claptest::Instance>(*library, kClapTestId);
        return *plugin;
    }
    claptest::Instance& instance() { return *plugin; }
    const mpc::ClapPlugin* clap() { return &plugin->plugin(); }
    // The effect the open instance drives.
    RecordingEffect& effect() { return *made; }

    claptest::Library& lib() { return *library; }

private:
    static mpc::Plugin* create() {
        live->made = live->maker();
        return live->made;
    }
    static inline ClapRig* live = nullptr;
    static bool init(const char*) { return mpc::clapInit(live->info, &create); }
    static void deinit() { mpc::clapDeinit(); }
    static const void* factory(const char* id) { return mpc::clapFactory(id); }
    static inline const mpc::ClapPluginEntry kEntry{mpc::kClapVersion, init, deinit, factory};

    std::function<RecordingEffect*()> maker;
    mpc::PluginInfo info{};
    RecordingEffect* made = nullptr;
    std::unique_ptr<claptest::Library> library;
    std::unique_ptr<claptest::Instance> plugin;
};

// Channels of `count` by `frames` samples, inputs at 1 and outputs at 7.
struct Channels {
    Channels(int32_t count, uint32_t frames) {
        for (int32_t c = 0; c < count; ++c) {
            in.emplace_back(frames, 1.0f);
            out.emplace_back(frames, 7.0f);
        }
        for (int32_t c = 0; c < count; ++c) {
            inputs.push_back(in[static_cast<size_t>(c)].data());
            outputs.push_back(out[static_cast<size_t>(c)].data());
        }
    }
    std::vector<std::vector<float>> in, out;
    std::vector<float*> inputs, outputs;
};

// A note of the CLAP dialect at `time`.
inline mpc::ClapEventNote clapNote(uint16_t type, uint32_t time, int16_t channel, int16_t key,
                                   double velocity) {
    mpc::ClapEventNote note{};
    note.header = mpc::ClapEventHeader{sizeof note, time, mpc::kClapCoreEventSpace, type, 0};
    note.noteId = -1;
    note.portIndex = 0;
    note.channel = channel;
    note.key = key;
    note.velocity = velocity;
    return note;
}

// A MIDI event of the MIDI dialect at `time`.
inline mpc::ClapEventMidi clapMidi(uint32_t time, uint8_t status, uint8_t data1, uint8_t data2,
                                   uint16_t port = 0) {
    mpc::ClapEventMidi midi{};
    midi.header =
        mpc::ClapEventHeader{sizeof midi, time, mpc::kClapCoreEventSpace, mpc::kClapEventMidi, 0};
    midi.portIndex = port;
    midi.data[0] = status;
    midi.data[1] = data1;
    midi.data[2] = data2;
    return midi;
}

}  // namespace mpc_test
