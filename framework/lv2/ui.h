// The LV2 editor: a ui:X11UI whose library (<base>_ui.so in the bundle)
// loads the effect's editor module and embeds it in the host's window
// (ui:parent). The host drives it with ui:idleInterface; sizes go both ways
// through ui:resize; ui:scaleFactor comes in the options.
//
// The UI talks to the plug-in only through ports: it reads the control
// ports' values from port_event, writes edits with write_function (plain
// values, as the ports carry them) between ui:touch grabs where the host
// offers touch, and reads what the effect publishes for its editor from the
// display output ports. A program is the program's values written to every
// port. A scratch instance of the effect, never run, gives the descriptors
// and programs.
#pragma once

#include <lv2/ui/ui.h>

#include "framework/plugin_factory.h"

namespace mpc {

// [main-thread] The UI descriptor of the effect the factory makes; null when
// `info` declares no LV2 URI.
const LV2UI_Descriptor* lv2UiDescriptor(const PluginInfo& info, PluginFactory factory);

}  // namespace mpc
