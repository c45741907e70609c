// mpc::PluginAccess: the one door through which a host format's adapter
// drives an mpc::Plugin. It holds no state: every function takes the plug-in.
// Nothing here throws except by running out of memory where noted; adapters
// stop exceptions at their C boundary.
//
// Typical life: construct the effect (createPlugin); setSampleRate,
// setMaxBlockSize; activate; per block: queueMidi..., processBlock (with the
// block's events, if the format has any), deliver outgoingMidi; parameter,
// program and state requests from the main thread at any time; delete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "plugin.h"
#include "processing.h"

namespace mpc {

class PluginAccess {
public:
    // --- Audio lifecycle.
    // [main-thread & !active] A rate that is not a finite number of at least
    // kLowestSampleRate is refused (false) and the previous rate stays;
    // otherwise the next activate or block prepares again.
    static bool setSampleRate(Plugin& plugin, double rate);
    static constexpr double kLowestSampleRate = 1.0;  // Hz
    // [main-thread & !active] The next activate or block prepares again with
    // this size (a block that prepares passes its own length for a size below 1).
    static void setMaxBlockSize(Plugin& plugin, int32_t frames);
    // [main-thread & !active] Processing switched on: prepare if needed,
    // reset, empty the incoming MIDI queue; the stage becomes active. Formats
    // that activate again while active (a VST 2.x resume) may call it again.
    static void activate(Plugin& plugin);
    // [main-thread & active] Back to the created stage; nothing else changes.
    static void deactivate(Plugin& plugin);
    // [main-thread & active] Into and out of the processing stage, for formats
    // that have one.
    static void startProcessing(Plugin& plugin);
    static void stopProcessing(Plugin& plugin);
    // [any-thread] The lifecycle stage and misuse reports: the one place every
    // adapter checks a host's call (host_contract.h).
    static HostContract& contract(Plugin& plugin);
    // [audio-thread] The block frame around Plugin::process: flush-to-zero,
    // prepare if needed, pending reset, MIDI order, output clearing, then
    // process, once for the whole block or once per part between the
    // offsets of `events` (null: none), each event applied where it falls.
    // A block of no samples (audio.numSamples < 1) applies its parameter
    // events and queued MIDI is dropped; process is not called. timeInfo is
    // the adapter's reading of the host's transport at the block's start
    // (defaults when it tells nothing); a reading that is no time (NaN,
    // infinite, a zero meter) is repaired here and reported, for every format.
    // Afterwards outgoingMidi() holds what the effect sent, for the adapter
    // to deliver. Exceptions from the effect pass through.
    static void processBlock(Plugin& plugin, const AudioBlock& audio, const HostTimeInfo& timeInfo,
                             BlockEvents* events = nullptr);
    // The same with the transport read from `timeSource` only when the
    // effect reads it, or when a split inside the block must move it on.
    static void processBlock(Plugin& plugin, const AudioBlock& audio, HostTimeSource& timeSource,
                             BlockEvents* events = nullptr);

    // --- MIDI.
    // [audio-thread] Before the block the message belongs to. false, and
    // nothing stored, once 1024 messages wait.
    static bool queueMidi(Plugin& plugin, int32_t deltaFrames, uint8_t status, uint8_t data1,
                          uint8_t data2);
    // [audio-thread] After processBlock: the messages the effect sent in that
    // block, in its order; empty unless the effect declares sendsMidi. Valid
    // until the next block.
    static const MidiEventQueue& outgoingMidi(const Plugin& plugin);

    // --- Parameters. The index must be valid (Plugin::validParameter).
    // [any-thread] The one commit step: clamp to [0, 1], store, notify the effect.
    static void commitNormalized(Plugin& plugin, int32_t index, float normalized);
    // [any-thread] A plain value, clamped to the range; invalid index: nothing.
    static void setParameterPlain(Plugin& plugin, int32_t index, float plain);
    // [any-thread] The plain value as a host reads it back (Plugin::plainValue).
    static float plainValue(const Plugin& plugin, int32_t index);
    // [any-thread] Commits so far (wraps): a changed count means changed values.
    static uint32_t commitCount(const Plugin& plugin);
    // [main-thread] Display text of the current value. Allocates.
    static std::string getParameterText(Plugin& plugin, int32_t index);
    // [main-thread] A plain value's text with its unit, "500 Hz", "30 %",
    // "1/16": what every format that shows one text shows. Allocates.
    static std::string valueText(Plugin& plugin, int32_t index, float plain);
    // [main-thread] Number, or choice name matched exactly; false, and
    // nothing changed, for text that names no value or an invalid index.
    static bool setParameterFromText(Plugin& plugin, int32_t index, const char* text);
    // [main-thread] Display text of any normalised value of a valid index,
    // as getParameterText shows it. Allocates.
    static std::string parameterText(Plugin& plugin, int32_t index, float normalized);
    // [main-thread] The normalised value a text names, read as
    // setParameterFromText reads it; false, and `normalized` unchanged, for
    // text that names no value or an invalid index. Changes nothing.
    static bool parseParameterText(const Plugin& plugin, int32_t index, const char* text,
                                   float& normalized);
    // [main-thread] The same, as the plain value the text names.
    static bool parsePlainText(const Plugin& plugin, int32_t index, const char* text, float& plain);

    // --- Programs.
    // [main-thread] Applies a factory program through the commit step and
    // requests a reset; a number that names no added program changes nothing.
    static void setProgram(Plugin& plugin, int32_t index);

    // --- State.
    // [main-thread] The state chunk, valid until the next call or deletion.
    // Allocates.
    static const std::vector<uint8_t>& getChunk(Plugin& plugin);
    // [main-thread] Loads a chunk; false for bytes that are no chunk.
    // Requests a reset on success.
    static bool setChunk(Plugin& plugin, const void* data, size_t size);

    // --- Tail.
    // [any-thread] Plugin::tailSamples at the current sample rate.
    static uint32_t tailSamples(const Plugin& plugin);

    // --- Editor display.
    // [any-thread] Plugin::displayCount and Plugin::readDisplay.
    static int32_t displayCount(const Plugin& plugin);
    static int32_t readDisplay(const Plugin& plugin, float* values, int32_t capacity);

    // --- Reset hand-over.
    // [any-thread] Asks for reset() before the next block (release store).
    static void requestReset(Plugin& plugin);
    // [any-thread] A reset is requested and no block has taken it yet.
    static bool resetPending(const Plugin& plugin);

    // --- Read-outs for adapters, tests and diagnostics.
    // [main-thread & !active]
    static double sampleRate(const Plugin& plugin);
    // [main-thread & !active]
    static int32_t maxBlockSize(const Plugin& plugin);
};

}  // namespace mpc
