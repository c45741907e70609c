// Every PluginAccess function, each a call of the Plugin's own or a single
// step on its members.
#include "plugin_access.h"

#include <cmath>

namespace mpc {

bool PluginAccess::setSampleRate(Plugin& plugin, double rate) {
    // A rate below one sample a second (zero, negative, a tiny positive one),
    // infinite or NaN would leave an effect's rate-derived constants
    // non-finite for good: per-second quantities divided by such a rate
    // overflow (an LFO step per tick, with at most one tick per sample,
    // becomes infinite).
    if (!(rate >= kLowestSampleRate) || !std::isfinite(rate)) return false;
    plugin.sampleRate = rate;
    // Clearing prepared makes the next Plugin::activate or Plugin::processBlock call prepare with
    // the new rate; nothing is prepared here.
    plugin.prepared = false;
    return true;
}

void PluginAccess::setMaxBlockSize(Plugin& plugin, int32_t frames) {
    // Stored as given, even 0 or negative: processBlock then prepares with the block's own length,
    // while activate passes the value to prepare unchanged.
    plugin.maxBlockSize = frames;
    plugin.prepared = false;
}

void PluginAccess::activate(Plugin& plugin) {
    // Plugin::activate prepares if needed, resets and empties the incoming MIDI queue before any
    // stage change.
    plugin.activate();
    // Only a plug-in in the created stage moves to active, so a repeated activate while active or
    // processing leaves the stage as it is.
    if (plugin.contract.stage() == Stage::Created) plugin.contract.enter(Stage::Active);
}

// Only the stage changes: prepared stays set, so a later activate prepares again only if the rate
// or size was changed in between.
void PluginAccess::deactivate(Plugin& plugin) { plugin.contract.enter(Stage::Created); }

void PluginAccess::startProcessing(Plugin& plugin) { plugin.contract.enter(Stage::Processing); }

void PluginAccess::stopProcessing(Plugin& plugin) { plugin.contract.enter(Stage::Active); }

HostContract& PluginAccess::contract(Plugin& plugin) { return plugin.contract; }

void PluginAccess::processBlock(Plugin& plugin, const AudioBlock& audio,
                                const HostTimeInfo& timeInfo, BlockEvents* events) {
    plugin.processBlock(audio, timeInfo, events);
}

void PluginAccess::processBlock(Plugin& plugin, const AudioBlock& audio, HostTimeSource& timeSource,
                                BlockEvents* events) {
    // The shared default reading goes in as the block-start time; Plugin::processBlock replaces it
    // with timeSource's reading when the effect calls time() or when a split has to move the time
    // on.
    static const HostTimeInfo kUnread{};
    plugin.processBlock(audio, kUnread, events, &timeSource);
}

bool PluginAccess::queueMidi(Plugin& plugin, int32_t deltaFrames, uint8_t status, uint8_t data1,
                             uint8_t data2) {
    // Messages are only queued here, with a negative offset stored as 0; processBlock sorts them,
    // clamps them into the block and empties the queue.
    return plugin.midiIn.push(deltaFrames, status, data1, data2);
}

const MidiEventQueue& PluginAccess::outgoingMidi(const Plugin& plugin) { return plugin.midiOut; }

void PluginAccess::commitNormalized(Plugin& plugin, int32_t index, float normalized) {
    plugin.commitNormalized(index, normalized);
}

void PluginAccess::setParameterPlain(Plugin& plugin, int32_t index, float plain) {
    plugin.setParameterPlain(index, plain);
}

float PluginAccess::plainValue(const Plugin& plugin, int32_t index) {
    return plugin.plainValue(index);
}

uint32_t PluginAccess::commitCount(const Plugin& plugin) {
    // A relaxed load orders no other data, so it tells only that commits happened, not which
    // values a following read sees.
    return plugin.commits.load(std::memory_order_relaxed);
}

std::string PluginAccess::valueText(Plugin& plugin, int32_t index, float plain) {
    return plugin.valueText(index, plain);
}

std::string PluginAccess::getParameterText(Plugin& plugin, int32_t index) {
    return plugin.getParameterText(index);
}

bool PluginAccess::setParameterFromText(Plugin& plugin, int32_t index, const char* text) {
    return plugin.setParameterFromText(index, text);
}

std::string PluginAccess::parameterText(Plugin& plugin, int32_t index, float normalized) {
    return plugin.parameterText(index, normalized);
}

bool PluginAccess::parseParameterText(const Plugin& plugin, int32_t index, const char* text,
                                      float& normalized) {
    return plugin.parseParameterText(index, text, normalized);
}

bool PluginAccess::parsePlainText(const Plugin& plugin, int32_t index, const char* text,
                                  float& plain) {
    return plugin.parsePlainText(index, text, plain);
}

void PluginAccess::setProgram(Plugin& plugin, int32_t index) { plugin.setProgram(index); }

const std::vector<uint8_t>& PluginAccess::getChunk(Plugin& plugin) { return plugin.getChunk(); }

bool PluginAccess::setChunk(Plugin& plugin, const void* data, size_t size) {
    return plugin.setChunk(data, size);
}

uint32_t PluginAccess::tailSamples(const Plugin& plugin) {
    // Uses the stored rate, which may have been set by setSampleRate but not yet prepared.
    return plugin.tailSamples(plugin.sampleRate);
}

int32_t PluginAccess::displayCount(const Plugin& plugin) { return plugin.displayCount(); }

int32_t PluginAccess::readDisplay(const Plugin& plugin, float* values, int32_t capacity) {
    // A null buffer or a capacity below 1 returns 0 without asking the plug-in.
    if (values == nullptr || capacity < 1) return 0;
    return plugin.readDisplay(values, capacity);
}

void PluginAccess::requestReset(Plugin& plugin) {
    // Pairs with the acquire exchange at a block's start; several requests before one block merge
    // into a single reset.
    plugin.resetRequested.store(true, std::memory_order_release);
}

bool PluginAccess::resetPending(const Plugin& plugin) {
    // Only a block with samples clears it, so it stays true while no such block runs.
    return plugin.resetRequested.load(std::memory_order_acquire);
}

double PluginAccess::sampleRate(const Plugin& plugin) { return plugin.sampleRate; }

int32_t PluginAccess::maxBlockSize(const Plugin& plugin) { return plugin.maxBlockSize; }

}  // namespace mpc
