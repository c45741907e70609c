#pragma once

#include "host/vst2_host.h"

// The plug-in library built for the architecture these tests run on.
inline vsthost::Effect loadKelvoPhaser() { return vsthost::Effect::load(KELVOPHASER_PATH); }
