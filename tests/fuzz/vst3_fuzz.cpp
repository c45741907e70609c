// Fuzz target: any bytes as the VST3 build's component state, and the same
// bytes as a block's parameter-change queues (13-byte records: parameter,
// offset, value; offsets outside the block, unsorted points and NaN values
// come naturally). Checks: setState takes exactly what the VST 2.x path
// takes and ends in the same state, the controller shows those values, all
// values stay normalised, and blocks with those changes run to finite output.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "framework/vst3/adapter.h"
#include "fuzz_support.h"
#include "tests/vst3/vst3_host.h"

namespace {

using namespace mpc::vst3;

// The IDs a record's first byte picks from: every parameter, bypass, program,
// and two that name nothing.
constexpr ParamId kIds[] = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, mpc::kBypassId, mpc::kProgramId, 11, 0xFFFFFFFF};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    IPluginFactory* factory = mpc::vst3Factory(mpc::pluginInfo(), &mpc::createPlugin);
    fuzz::require(factory != nullptr, "the library has its factory");
    PClassInfo info{};
    fuzz::require(factory->getClassInfo(0, &info) == kResultOk, "the class is described");
    constexpr int32_t kFrames = 64;
    vst3host::Vst3Effect effect(*factory, info.cid);
    effect.activate(48000.0, kFrames);
    IEditController* controller = effect.controller;

    const bool taken = effect.setState(std::vector<uint8_t>(data, data + size));
    const std::unique_ptr<mpc::Plugin> reference(mpc::createPlugin());
    fuzz::require(taken == mpc::PluginAccess::setChunk(*reference, data, size),
                  "both formats take the same bytes");
    // The VST3 state is the chunk, then "MPCV" and the bypass flag the
    // controller shows.
    const std::vector<uint8_t> state = effect.state();
    const std::vector<uint8_t>& chunk = mpc::PluginAccess::getChunk(*reference);
    fuzz::require(state.size() == chunk.size() + 8 &&
                      std::equal(chunk.begin(), chunk.end(), state.begin()) &&
                      std::memcmp(state.data() + chunk.size(), "MPCV", 4) == 0,
                  "both formats end with the same state");
    fuzz::require(
        state[chunk.size() + 4] == (controller->getParamNormalized(mpc::kBypassId) == 1.0),
        "the saved bypass is the one the controller shows");
    for (int32_t i = 0; i < reference->numParameters(); ++i) {
        const double shown = controller->getParamNormalized(static_cast<ParamId>(i));
        fuzz::require(shown >= 0.0 && shown <= 1.0, "the controller's values stay in [0, 1]");
        if (taken)
            fuzz::require(shown == reference->normalizedValue(i),
                          "the controller follows the state");
    }

    vst3host::ParameterChanges changes;
    constexpr size_t kRecord = 13;
    for (size_t at = 0; at + kRecord <= size; at += kRecord) {
        int32_t offset;
        double value;
        std::memcpy(&offset, data + at + 1, sizeof offset);
        std::memcpy(&value, data + at + 5, sizeof value);
        changes.add(kIds[data[at] % (sizeof kIds / sizeof kIds[0])], offset, value);
    }
    float in[2][kFrames], out[2][kFrames];
    for (int32_t i = 0; i < kFrames; ++i)
        in[0][i] = in[1][i] = static_cast<float>(i % 16) / 8.0f - 1.0f;
    float* inputs[2] = {in[0], in[1]};
    float* outputs[2] = {out[0], out[1]};
    for (vst3host::ParameterChanges* block :
         {&changes, static_cast<vst3host::ParameterChanges*>(nullptr)}) {
        fuzz::require(effect.process(inputs, outputs, kFrames, block, nullptr) == kResultOk,
                      "the block runs");
        for (int32_t i = 0; i < kFrames; ++i)
            fuzz::require(std::isfinite(out[0][i]) && std::isfinite(out[1][i]),
                          "the block's output is finite");
    }
    const std::vector<uint8_t> after = effect.state();
    const std::unique_ptr<mpc::Plugin> check(mpc::createPlugin());
    fuzz::require(mpc::PluginAccess::setChunk(*check, after.data(), after.size()),
                  "the saved state is a chunk");
    for (int32_t i = 0; i < check->numParameters(); ++i) {
        const float v = check->normalizedValue(i);
        fuzz::require(v >= 0.0f && v <= 1.0f, "stored values stay in [0, 1]");
    }
    return 0;
}
