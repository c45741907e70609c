/*
 * Finds a plug-in's latency as the plug-in reports it. LatencyWatch installs a host handler that
 * raises a shared flag on audioMasterIOChanged, and current() rereads initialDelay only after that
 * flag was raised, clamping it at zero. runningLatency switches a plug-in on, runs one silent
 * block with a watch in place, reads the latency, then switches the plug-in off and removes the
 * handler. It falls back to the declared value when the plug-in cannot run.
 */
#include "tools/vst2-render/latency.h"

#include <algorithm>
#include <exception>
#include <vector>

namespace vst2render {

namespace {

constexpr float kSurveyRate = 48000.0f;
constexpr int32_t kSurveyBlock = 512;

}  // namespace

LatencyWatch::LatencyWatch(vsthost::Effect& watched)
    : effect(watched), changed(std::make_shared<std::atomic<bool>>(true)) {
    effect.host().setHandler(
        [flag = changed](const vsthost::HostCall& call) -> std::optional<intptr_t> {
            if (call.opcode != mpc::audioMasterIOChanged) return std::nullopt;
            flag->store(true, std::memory_order_release);
            return 1;
        });
}

int64_t LatencyWatch::current() {
    if (changed->exchange(false, std::memory_order_acquire)) {
        latency = std::max<int64_t>(effect.record().initialDelay, 0);
    }
    return latency;
}

int64_t runningLatency(vsthost::Effect& effect) {
    const int64_t declared = std::max<int64_t>(effect.record().initialDelay, 0);
    if (!effect.canProcess() || effect.numOutputs() < 1) return declared;
    LatencyWatch watch(effect);
    try {
        effect.setSampleRate(kSurveyRate);
        effect.setBlockSize(kSurveyBlock);
        effect.resume();
        std::vector<std::vector<float>> in(static_cast<size_t>(std::max(effect.numInputs(), 0)),
                                           std::vector<float>(kSurveyBlock));
        std::vector<std::vector<float>> out(static_cast<size_t>(effect.numOutputs()),
                                            std::vector<float>(kSurveyBlock));
        std::vector<float*> inPointers, outPointers;
        for (auto& channel : in) inPointers.push_back(channel.data());
        for (auto& channel : out) outPointers.push_back(channel.data());
        effect.process(inPointers, outPointers, kSurveyBlock);
        const int64_t latency = watch.current();
        effect.suspend();
        // The watch is local, so its handler is removed before the watch goes out of scope, on
        // this path and in the catch below.
        effect.host().setHandler(nullptr);
        return latency;
    } catch (const std::exception&) {
        // A plug-in that cannot run here is still described, with what it declares.
        if (effect.isResumed()) effect.suspend();
        effect.host().setHandler(nullptr);
        return declared;
    }
}

}  // namespace vst2render
