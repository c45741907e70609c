// The host's transport as CLAP tells it (at every block, and as transport
// events inside one), read out as the same HostTimeInfo the other formats
// build, and carried forward across the parts of a block that is split at
// an event.
#pragma once

#include <cstdint>

#include "framework/clap/clap_abi.h"
#include "framework/processing.h"

namespace mpc {

// [any thread] The transport record as HostTimeInfo: the fields its flags
// declare, defaults elsewhere; beat positions in quarter notes.
HostTimeInfo hostTimeFromClap(const ClapEventTransport& transport, double sampleRate);

// [audio thread] Plain value; nothing allocates.
class ClapTransport {
public:
    // What the host reported at the current position; null: free-running.
    void set(const ClapEventTransport* transport, double sampleRate);
    // frames of audio have run since the last report.
    void advance(int32_t frames) { elapsed += frames; }
    // At the current position: the report itself, moved on by the frames run
    // since while it rolls (position / rate * tempo / 60, as the VST 2.x
    // hosts compute it).
    HostTimeInfo timeInfo(double sampleRate) const;

private:
    HostTimeInfo reported;
    int64_t elapsed = 0;
};

}  // namespace mpc
