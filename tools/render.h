// `vst2-render render`: one sound file through one plug-in instance, set up as a
// host would: sample rate, block size, resume, then program, parameters and
// state, then processing block by block with a simulated transport.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host/vst2_host.h"

namespace vst2render {

// One --set NAME=TEXT or --set-normalized INDEX=VALUE, applied in command-line order.
struct ParameterSetting {
    enum class Kind { Text, Normalized };
    Kind kind = Kind::Text;
    std::string name;   // Text: the parameter's display name
    std::string text;   // Text: what is typed into the plug-in
    int32_t index = 0;  // Normalized
    float normalized = 0.0f;
};

constexpr int32_t kDefaultBlockSize = 512;
constexpr double kDefaultTempo = 120.0;

struct RenderOptions {
    std::string plugin;
    std::string input;
    std::string output;
    std::optional<std::string> program;  // number or name
    std::vector<ParameterSetting> settings;
    int32_t blockSize = kDefaultBlockSize;
    std::optional<std::string> stateIn;
    std::optional<std::string> stateOut;
    double tempo = kDefaultTempo;
    bool playing = false;
    std::string sampleFormat;  // empty: keep the input's
};

// Throws Failure with a message for the user; OUT and the state file are
// written only when everything succeeded.
void render(const RenderOptions& options, std::ostream& err, bool progressToTerminal);

// The steps of the set-up, each throwing Failure when the plug-in refuses.
void selectProgram(vsthost::Effect& effect, const std::string& program);
void applySetting(vsthost::Effect& effect, const ParameterSetting& setting);
void loadState(vsthost::Effect& effect, const std::string& path);

}  // namespace vst2render
