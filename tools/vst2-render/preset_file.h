// The VST 2.x preset files that DAWs exchange: a program (.fxp) holds one
// program's parameter values or its opaque chunk, a bank (.fxb) every program's
// values or the plug-in's whole chunk. All numbers are big-endian; the layout:
//
//   offset  size  program (.fxp)                 bank (.fxb)
//   0       4     'CcnK'                         'CcnK'
//   4       4     bytes that follow this field   bytes that follow this field
//   8       4     'FxCk' values / 'FPCh' chunk   'FxBk' programs / 'FBCh' chunk
//   12      4     format version (1)             format version (1, or 2 with
//                                                the current program)
//   16      4     the plug-in's unique ID        the plug-in's unique ID
//   20      4     the plug-in's version          the plug-in's version
//   24      4     number of parameters           number of programs
//   28      28    program name, zero-padded      version 2: current program (4),
//                                                then zeros to 156 in all
//   56            'FxCk': one 32-bit float per   156: 'FxBk': one whole .fxp
//                 parameter; 'FPCh': chunk size  ('FxCk') per program; 'FBCh':
//                 (4), then the chunk            chunk size (4), then the chunk
//
// Anything else read as a state file is the plug-in's raw chunk, as it gives it.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "host/vst2_host.h"

namespace vst2render {

struct FxProgram {
    int32_t pluginId = 0;
    int32_t pluginVersion = 0;
    std::string name;           // at most 27 bytes are kept
    bool opaque = false;        // 'FPCh': `chunk`; else 'FxCk': `values`
    std::vector<float> values;  // normalised, by parameter index
    std::vector<uint8_t> chunk;
};

struct FxBank {
    int32_t pluginId = 0;
    int32_t pluginVersion = 0;
    int32_t currentProgram = 0;
    bool opaque = false;              // 'FBCh': `chunk`; else 'FxBk': `programs`
    std::vector<FxProgram> programs;  // each with values, not a chunk
    std::vector<uint8_t> chunk;
    int32_t programCount = 0;  // 'FBCh' keeps only the count
};

std::vector<uint8_t> encodeProgram(const FxProgram& program);
std::vector<uint8_t> encodeBank(const FxBank& bank);

// True when `bytes` start like a program or bank file.
bool isPresetFile(const std::vector<uint8_t>& bytes);
// Reads a program or bank file; throws Failure saying what is wrong with it.
std::variant<FxProgram, FxBank> decodePresetFile(const std::vector<uint8_t>& bytes);

// How --state-out writes, by the file's extension.
enum class StateForm { Chunk, Program, Bank };
StateForm stateFormFor(const std::string& path);

// [main-thread & !active] The state of `effect` as the bytes of a file in
// `form`. A plug-in that keeps no chunk gets a program file of its values
// whatever `form` says for a raw chunk, with a note on `notes` naming `path`.
std::vector<uint8_t> saveState(vsthost::Effect& effect, StateForm form, const std::string& path,
                               std::ostream& notes);

// [main-thread] Loads `bytes` read from `path` into `effect`: a program or a
// bank when `path` ends in .fxp or .fxb, else the plug-in's raw chunk (or a
// program of values, for a plug-in that keeps no chunk). Throws Failure naming `path` and
// `pluginPath` when the file is broken, is for another plug-in, or the plug-in refuses it.
void loadState(vsthost::Effect& effect, const std::vector<uint8_t>& bytes, const std::string& path,
               const std::string& pluginPath);

}  // namespace vst2render
