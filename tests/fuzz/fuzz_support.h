// What the fuzz targets share: the real effect opened through the entry
// steps with a host that answers without keeping anything, and a check that
// stops the run with a message (libFuzzer keeps the input that did it).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "framework/plugin.h"
#include "framework/plugin_access.h"
#include "framework/vst2/abi.h"
#include "framework/vst2/entry.h"
#include "framework/vst2/instance.h"

namespace fuzz {

inline void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

inline intptr_t quietHost(mpc::EffectRecord*, int32_t opcode, int32_t, intptr_t, void*, float) {
    return opcode == mpc::audioMasterVersion ? 2400 : 0;
}

class Effect {
public:
    Effect() : record(mpc::openEffect(&quietHost, &mpc::createPlugin)) {
        require(record != nullptr, "the effect opens");
    }
    ~Effect() { dispatch(mpc::effClose); }
    Effect(const Effect&) = delete;
    Effect& operator=(const Effect&) = delete;

    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                      float opt = 0.0f) {
        return record->dispatcher(record, opcode, index, value, ptr, opt);
    }
    int32_t numParams() const { return record->numParams; }
    float value(int32_t index) { return record->getParameter(record, index); }

    // Every stored value is a normalised value.
    void requireValuesInRange() {
        for (int32_t i = 0; i < numParams(); ++i) {
            const float v = value(i);
            require(v >= 0.0f && v <= 1.0f, "stored values stay in [0, 1]");
        }
    }

    std::vector<uint8_t> chunk() {
        void* data = nullptr;
        const intptr_t size = dispatch(mpc::effGetChunk, 0, 0, &data);
        require(size >= 16 && data != nullptr, "a chunk is handed out");
        const auto* first = static_cast<const uint8_t*>(data);
        return std::vector<uint8_t>(first, first + size);
    }

    // One block through the processing function, so that the values just
    // set reach the effect's processing.
    void processBlock() {
        constexpr int32_t n = 64;
        float in[2][n];
        float out[2][n];
        for (int32_t i = 0; i < n; ++i) in[0][i] = in[1][i] = (i % 16) / 8.0f - 1.0f;
        float* inputs[2] = {in[0], in[1]};
        float* outputs[2] = {out[0], out[1]};
        record->processReplacing(record, inputs, outputs, n);
    }

    mpc::EffectRecord* record;
};

}  // namespace fuzz
