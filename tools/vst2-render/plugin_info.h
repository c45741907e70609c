// What `vst2-render info` reports about a plug-in, gathered once and printed
// as text for people or as JSON for scripts.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "host/vst2_host.h"
#include "tools/vst2-render/parameters.h"

namespace vst2render {

struct ParameterInfo {
    int32_t index = 0;
    std::string name;
    std::string unit;
    std::string display;
    float normalized = 0.0f;
    bool automatable = false;
    ParameterFacts facts;  // range, default and choices
};

struct ProgramInfo {
    int32_t index = 0;
    std::string name;
    std::vector<std::pair<std::string, float>> values;  // display and normalised, by index
};

struct PluginInfo {
    std::string path;
    std::string name;
    std::string vendor;
    std::string product;
    intptr_t vendorVersion = 0;
    int32_t recordVersion = 0;
    intptr_t vstVersion = 0;
    int32_t uniqueId = 0;
    intptr_t category = 0;
    int32_t inputs = 0;
    int32_t outputs = 0;
    int32_t flags = 0;
    int32_t initialDelay = 0;
    intptr_t tailSize = 0;
    std::vector<ParameterInfo> parameters;
    std::vector<ProgramInfo> programs;
    int32_t currentProgram = 0;
    std::vector<std::pair<std::string, intptr_t>> capabilities;  // canDo text, answer
};

// The capability strings that `info` asks about.
const std::vector<std::string>& knownCapabilities();

// Leaves `effect` changed: every program is visited and the parameters probed.
PluginInfo describe(vsthost::Effect& effect, const std::string& path);
void printText(const PluginInfo& info, std::ostream& out);
void printJson(const PluginInfo& info, std::ostream& out);

// The program named (exactly, else in any case) or numbered by `program`;
// throws Failure listing the programs.
const ProgramInfo& findProgram(const PluginInfo& info, const std::string& program);
void printProgram(const PluginInfo& info, const ProgramInfo& program, std::ostream& out);

}  // namespace vst2render
