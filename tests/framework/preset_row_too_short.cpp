// Must not compile: a preset row of an effect with three parameters that
// gives two values. The test registered with this file passes only when the
// compiler stops with the row builder's message.
#include "framework/plugin.h"

constexpr auto kShortRow = mpc::presetRow<3>("short", {1.0f, 2.0f});
