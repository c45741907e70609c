// The effect a plug-in library offers. Declared here, free of any format,
// and defined once by the effect; each format's entry file hands both to
// its adapter.
#pragma once

namespace mpc {

class Plugin;
struct PluginInfo;

// [any-thread] The identity of what createPlugin makes, without making one:
// formats describe the plug-in from it before any instance exists.
const PluginInfo& pluginInfo();

// [main-thread] A new instance of the effect; null, or std::bad_alloc, when
// memory runs out.
Plugin* createPlugin();

using PluginFactory = Plugin* (*)();

}  // namespace mpc
