// The host's transport as CLAP tells it (at every block, and as transport
// events inside one), read as the same HostTimeInfo the other formats build.
// The block frame carries it across the parts of a split block.
#pragma once

#include "framework/clap/abi.h"
#include "framework/processing.h"

namespace mpc {

// [audio-thread] The transport record as HostTimeInfo: the fields its flags
// declare, defaults elsewhere; beat positions in quarter notes.
HostTimeInfo hostTimeFromClap(const ClapEventTransport& transport, double sampleRate);

}  // namespace mpc
