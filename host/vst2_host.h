// vsthost: a small VST 2.x host for black-box tests and tools. The host side
// (what the plug-in calls) and the effect wrapper (what the host calls).
#pragma once

#include "host/effect.h"
#include "host/host_callback.h"
