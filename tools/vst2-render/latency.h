// A plug-in's latency as it reports it: some plug-ins fill in initialDelay
// only once they are switched on, others (LSP) once processing starts, with
// audioMasterIOChanged, and again whenever it changes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "host/vst2_host.h"

namespace vst2render {

class LatencyWatch {
public:
    // [main-thread] Answers the plug-in's audioMasterIOChanged from now on.
    explicit LatencyWatch(vsthost::Effect& effect);
    // [main-thread] The latency in samples, never negative; read from the record
    // again when the plug-in has said it changed.
    int64_t current();

private:
    vsthost::Effect& effect;
    std::shared_ptr<std::atomic<bool>> changed;  // set from any thread the plug-in calls from
    int64_t latency = 0;
};

// [main-thread & !active] The latency `effect` reports once it runs: switched
// on at 48 kHz and given one block of silence, then switched off again.
int64_t runningLatency(vsthost::Effect& effect);

}  // namespace vst2render
