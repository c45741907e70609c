/*
 * Supplies the LV2 UI descriptor that opens the plugin's editor module inside the host's window.
 * lv2UiDescriptor fills one static UiEntry on its first call. instantiate then builds a Ui per
 * editor, with a scratch Plugin from the entry's factory for value conversions, presets and the
 * port layout, and hands the editor a link of callbacks. Values come in through portEvent into
 * plain and display, where the editor reads them through the link, and edits go out to the host
 * through write. The host drives the editor with idle and resize calls until cleanup closes it.
 */
#include "framework/lv2/ui.h"

#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "framework/editor/loader.h"
#include "framework/lv2/identity.h"
#include "framework/plugin_access.h"

namespace mpc {
namespace {

// The one UI this library describes. theUi stays null until lv2UiDescriptor has filled the entry,
// and instantiate refuses every call before then.
struct UiEntry {
    std::string pluginUri;
    std::string uiUri;
    PluginFactory factory = nullptr;
    LV2UI_Descriptor descriptor{};
};
const UiEntry* theUi = nullptr;

// Per-editor state shared by the host's calls and the link callbacks. plain mirrors the control
// ports in plain units, and display mirrors the display ports.
struct Ui {
    std::unique_ptr<Plugin> scratch;  // descriptors and programs; never run
    Lv2PortLayout layout{};
    LV2UI_Write_Function write = nullptr;
    LV2UI_Controller controller = nullptr;
    const LV2UI_Resize* hostResize = nullptr;
    const LV2UI_Touch* touch = nullptr;
    std::vector<float> plain;    // by parameter index: the ports' values
    std::vector<float> display;  // the display ports' values
    bool displayKnown = false;
    int32_t program = 0;  // the program last chosen here
    const mpc_editor_api* api = nullptr;
    mpc_editor_link link{};
    mpc_editor* editor = nullptr;
};

// Each link callback's context is the Ui that linkTo stored, so this cast recovers it.
Ui& of(void* context) { return *static_cast<Ui*>(context); }

// Guards every index that comes from the editor. Only parameter ports can be reached this way,
// never display or other ports.
bool validIndex(const Ui& ui, int32_t index) {
    return index >= 0 && index < ui.layout.numParameters;
}

// A value to its port, as the plug-in's control port carries it.
void writePort(Ui& ui, int32_t index, float plainValue) {
    // The value is stored before the host is told, so get_value answers with it at once without
    // waiting for a portEvent. Format 0 is the same float protocol portEvent accepts.
    ui.plain[static_cast<size_t>(index)] = plainValue;
    ui.write(ui.controller, static_cast<uint32_t>(index), sizeof(float), 0, &plainValue);
}

// ui:touch is optional. Without it, begin_edit and end_edit do nothing.
void grab(const Ui& ui, int32_t index, bool grabbed) {
    if (ui.touch != nullptr && ui.touch->touch != nullptr)
        ui.touch->touch(ui.touch->handle, static_cast<uint32_t>(index), grabbed);
}

void linkTo(Ui& ui) {
    mpc_editor_link& link = ui.link;
    link.abi_version = MPC_EDITOR_ABI_VERSION;
    link.context = &ui;
    link.has_bypass = 0;
    // get_value converts the stored plain value to 0..1 through the scratch parameter. An unknown
    // index reads as 0.
    link.get_value = [](void* c, int32_t index) {
        const Ui& u = of(c);
        return validIndex(u, index)
                   ? u.scratch->parameter(index).toNormalized(u.plain[static_cast<size_t>(index)])
                   : 0.0f;
    };
    link.begin_edit = [](void* c, int32_t index) {
        if (validIndex(of(c), index)) grab(of(c), index, true);
    };
    link.set_value = [](void* c, int32_t index, float normalized) {
        Ui& u = of(c);
        if (!validIndex(u, index)) return;
        // Out-of-range input is clamped before conversion, so 1.3 is sent as toPlain(1.0).
        const float clamped = normalized < 0.0f ? 0.0f : normalized > 1.0f ? 1.0f : normalized;
        writePort(u, index, u.scratch->parameter(index).toPlain(clamped));
    };
    link.end_edit = [](void* c, int32_t index) {
        if (validIndex(of(c), index)) grab(of(c), index, false);
    };
    link.get_program = [](void* c) { return of(c).program; };
    // An unknown program changes nothing, not even the remembered program. Otherwise each value is
    // written inside a touch begin and end, up to the shorter of the preset's values and the
    // parameter count.
    link.set_program = [](void* c, int32_t program) {
        Ui& u = of(c);
        const Preset* preset = u.scratch->preset(program);
        if (preset == nullptr) return;
        u.program = program;
        for (int32_t i = 0;
             i < u.layout.numParameters && i < static_cast<int32_t>(preset->values.size()); ++i) {
            grab(u, i, true);
            writePort(u, i, preset->values[static_cast<size_t>(i)]);
            grab(u, i, false);
        }
    };
    link.read_display = [](void* c, float* values, int32_t capacity) {
        const Ui& u = of(c);
        if (values == nullptr || !u.displayKnown) return 0;
        // At most capacity values are copied. Until the first display port event, it reports 0
        // values rather than the zero fill. A negative capacity makes n negative, which the return
        // maps to 0.
        const int32_t n = capacity < u.layout.numDisplay ? capacity : u.layout.numDisplay;
        for (int32_t k = 0; k < n; ++k) values[k] = u.display[static_cast<size_t>(k)];
        return n < 0 ? 0 : n;
    };
    link.request_resize = [](void* c, uint32_t width, uint32_t height) {
        const Ui& u = of(c);
        // Returns 1 only when the host offers ui:resize and its callback accepts the size by
        // returning 0; otherwise it returns 0.
        return u.hostResize != nullptr && u.hostResize->ui_resize != nullptr &&
                       u.hostResize->ui_resize(u.hostResize->handle, static_cast<int>(width),
                                               static_cast<int>(height)) == 0
                   ? 1
                   : 0;
    };
}

// Scans the host's null-terminated feature list. A null list counts as empty.
const void* feature(const LV2_Feature* const* features, const char* uri) {
    for (const LV2_Feature* const* f = features; f != nullptr && *f != nullptr; ++f)
        if ((*f)->URI != nullptr && std::strcmp((*f)->URI, uri) == 0) return (*f)->data;
    return nullptr;
}

// ui:scaleFactor from the host's options; 1 when it gives none.
double scaleFactor(const LV2_Feature* const* features) {
    const auto* map = static_cast<const LV2_URID_Map*>(feature(features, LV2_URID__map));
    const auto* options =
        static_cast<const LV2_Options_Option*>(feature(features, LV2_OPTIONS__options));
    if (map == nullptr || options == nullptr) return 1.0;
    const LV2_URID key = map->map(map->handle, LV2_UI__scaleFactor);
    const LV2_URID atomFloat = map->map(map->handle, "http://lv2plug.in/ns/ext/atom#Float");
    // The options array ends with an entry whose key is 0 and whose value is null. Only a float
    // option of exactly sizeof(float) bytes is read, copied out with memcpy. A value outside
    // 0.25..8, such as 0 or 16, is passed over, and 1 is used if no valid one follows.
    for (const LV2_Options_Option* o = options; o->key != 0 || o->value != nullptr; ++o)
        if (o->key == key && o->type == atomFloat && o->size == sizeof(float) &&
            o->value != nullptr) {
            float value = 0.0f;
            std::memcpy(&value, o->value, sizeof value);
            if (value >= 0.25f && value <= 8.0f) return value;
        }
    return 1.0;
}

LV2UI_Handle instantiate(const LV2UI_Descriptor*, const char* pluginUri, const char*,
                         LV2UI_Write_Function write, LV2UI_Controller controller,
                         LV2UI_Widget* widget, const LV2_Feature* const* features) {
    // Refuses any plugin URI but the described one, and a host that gives no write function or no
    // widget out-parameter.
    if (theUi == nullptr || pluginUri == nullptr || theUi->pluginUri != pluginUri ||
        write == nullptr || widget == nullptr)
        return nullptr;
    void* parent = const_cast<void*>(feature(features, LV2_UI__parent));
    if (parent == nullptr) return nullptr;  // embedded only
    try {
        auto ui = std::make_unique<Ui>();
        // A fresh instance from the same factory as the plugin, so the layout and parameter
        // conversions agree with the plugin's ports.
        ui->scratch.reset(theUi->factory());
        if (ui->scratch == nullptr) return nullptr;
        ui->api = editorFor(*ui->scratch);
        if (ui->api == nullptr) return nullptr;
        ui->layout = lv2PortLayout(*ui->scratch);
        ui->write = write;
        ui->controller = controller;
        ui->hostResize = static_cast<const LV2UI_Resize*>(feature(features, LV2_UI__resize));
        ui->touch = static_cast<const LV2UI_Touch*>(feature(features, LV2_UI__touch));
        // Each parameter starts at its default, which get_value reports until the host's port
        // events arrive.
        for (int32_t i = 0; i < ui->layout.numParameters; ++i)
            ui->plain.push_back(ui->scratch->parameter(i).defaultValue);
        // Zero-filled, but displayKnown stays false until a display port event arrives, so
        // read_display hides these zeros.
        ui->display.assign(static_cast<size_t>(ui->layout.numDisplay), 0.0f);
        // The link is filled before open, which receives its address.
        linkTo(*ui);
        ui->editor =
            ui->api->open(&ui->link, reinterpret_cast<uintptr_t>(parent), scaleFactor(features));
        // Every early return destroys the Ui and its scratch plugin through unique_ptr. Only a
        // successful open hands ownership to the host, which gives it back to cleanup.
        if (ui->editor == nullptr) return nullptr;
        *widget =
            reinterpret_cast<LV2UI_Widget>(static_cast<uintptr_t>(ui->api->window(ui->editor)));
        uint32_t width = 0, height = 0;
        // The editor's own size is sent to the host at once when the host supports ui:resize.
        ui->api->get_size(ui->editor, &width, &height);
        if (ui->hostResize != nullptr && ui->hostResize->ui_resize != nullptr)
            ui->hostResize->ui_resize(ui->hostResize->handle, static_cast<int>(width),
                                      static_cast<int>(height));
        return ui.release();
    } catch (...) {
        return nullptr;  // out of memory: the host shows no editor
    }
}

void cleanup(LV2UI_Handle handle) {
    Ui* ui = static_cast<Ui*>(handle);
    if (ui == nullptr) return;
    // Closes the editor before the Ui and its scratch plugin are destroyed.
    if (ui->editor != nullptr) ui->api->close(ui->editor);
    delete ui;
}

// Control ports' values in float protocol; anything else is passed over.
void portEvent(LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format,
               const void* buffer) {
    Ui& ui = *static_cast<Ui*>(handle);
    // Only format-0 messages holding exactly one float are taken; any other message is ignored.
    if (format != 0 || size != sizeof(float) || buffer == nullptr) return;
    float value = 0.0f;
    std::memcpy(&value, buffer, sizeof value);
    const auto index = static_cast<int64_t>(port);
    // Ports below numParameters are parameters and index plain directly. Display ports run from
    // firstDisplay up to count, so if firstDisplay is 8 and count is 10, port 9 fills display[1].
    // Other ports fall through.
    if (index < ui.layout.numParameters) {
        ui.plain[port] = value;
    } else if (index >= ui.layout.firstDisplay() && index < ui.layout.count()) {
        ui.display[static_cast<size_t>(index - ui.layout.firstDisplay())] = value;
        // From now on read_display reports the stored values.
        ui.displayKnown = true;
    }
}

// ui:idleInterface: 0 while the editor stays open.
int idle(LV2UI_Handle handle) {
    Ui& ui = *static_cast<Ui*>(handle);
    ui.api->idle(ui.editor);
    return 0;
}

// ui:resize as the UI's own extension: the host's new size.
int resize(LV2UI_Feature_Handle handle, int width, int height) {
    Ui& ui = *static_cast<Ui*>(handle);
    // A size below 1 in either direction is rejected with 1 and never reaches the editor.
    if (width < 1 || height < 1) return 1;
    ui.api->set_size(ui.editor, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    return 0;
}

// Static tables returned by extensionData; they live as long as the library.
const LV2UI_Idle_Interface kIdle{idle};
// As the UI's own interface the host passes the UI's handle, not this one.
const LV2UI_Resize kResize{nullptr, resize};

// Only idle and resize are answered; any other extension gets null.
const void* extensionData(const char* uri) {
    if (uri == nullptr) return nullptr;
    if (std::strcmp(uri, LV2_UI__idleInterface) == 0) return &kIdle;
    if (std::strcmp(uri, LV2_UI__resize) == 0) return &kResize;
    return nullptr;
}

}  // namespace

const LV2UI_Descriptor* lv2UiDescriptor(const PluginInfo& info, PluginFactory factory) {
    // Lives as long as the library, like the descriptor LV2 hands out.
    static UiEntry entry;
    // The lambda runs once, on the first call. Later calls return the same descriptor, whatever
    // info or factory they pass.
    static const bool described = [&info, factory] {
        if (info.ids.lv2Uri == nullptr) return false;
        // Building the URI strings may throw. A failure leaves theUi null, so this and every later
        // call return null.
        try {
            entry.pluginUri = info.ids.lv2Uri;
            entry.uiUri = lv2UiUri(entry.pluginUri);
        } catch (...) {
            return false;
        }
        entry.factory = factory;
        // The descriptor's URI borrows entry.uiUri, which stays valid because entry is static.
        entry.descriptor =
            LV2UI_Descriptor{entry.uiUri.c_str(), instantiate, cleanup, portEvent, extensionData};
        // Published last, so instantiate only ever sees a fully filled entry.
        theUi = &entry;
        return true;
    }();
    return described ? &entry.descriptor : nullptr;
}

}  // namespace mpc
