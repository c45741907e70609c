#include "framework/editor/loader.h"

#include <dlfcn.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "framework/plugin_access.h"

namespace mpc {

namespace {

const mpc_editor_api* load(const std::string& path) {
    // RTLD_NOW: a symbol the module lacks is a refusal here, never a crash
    // later; RTLD_LOCAL: its X11 and cairo bindings stay its own.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return nullptr;
    const auto entry = reinterpret_cast<mpc_editor_entry_fn>(dlsym(handle, MPC_EDITOR_ENTRY_NAME));
    const mpc_editor_api* api = entry != nullptr ? entry(MPC_EDITOR_ABI_VERSION) : nullptr;
    if (api == nullptr || api->abi_version != MPC_EDITOR_ABI_VERSION || api->open == nullptr ||
        api->close == nullptr || api->default_size == nullptr || api->constrain_size == nullptr ||
        api->connection_fd == nullptr || api->idle == nullptr || api->set_size == nullptr ||
        api->set_scale == nullptr || api->get_size == nullptr || api->window == nullptr) {
        dlclose(handle);
        return nullptr;
    }
    return api;
}

}  // namespace

const mpc_editor_api* loadEditorModule(const std::string& folder, const char* fileName) {
    if (fileName == nullptr || folder.empty()) return nullptr;
    // A module that refused once is not asked again: each try searches the
    // disk. A loaded one is never unloaded: its windows' callbacks may still
    // be queued in the host when the last editor closes, and unloading X11
    // from a process is unsafe. Only this list goes with the plug-in.
    static std::mutex guard;
    static std::map<std::string, const mpc_editor_api*> modules;
    const std::string path = folder + "/" + fileName;
    std::lock_guard<std::mutex> lock(guard);
    const auto known = modules.find(path);
    if (known != modules.end()) return known->second;
    const mpc_editor_api* api = load(path);
    modules.emplace(path, api);
    return api;
}

std::string pluginBinaryFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&pluginBinaryFolder), &info) == 0 ||
        info.dli_fname == nullptr)
        return {};
    const std::string file = info.dli_fname;
    const size_t slash = file.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : file.substr(0, slash);
}

const mpc_editor_api* editorFor(const Plugin& plugin) {
    const char* display = std::getenv("DISPLAY");
    const char* module = PluginAccess::editorModule(plugin);
    if (module == nullptr || display == nullptr || display[0] == '\0') return nullptr;
    return loadEditorModule(pluginBinaryFolder(), module);
}

}  // namespace mpc
