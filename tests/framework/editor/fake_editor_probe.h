// The test's side of the stand-in editor module: opens the copy the plug-in
// loads (the same path gives the same copy) and reaches its record and the
// link the glue gave it.
#pragma once

#include <dlfcn.h>

#include <cstdlib>

#include <stdexcept>
#include <string>

#include "tests/framework/editor/fake_editor.h"

class FakeEditorProbe {
public:
    explicit FakeEditorProbe(const std::string& folder) {
        handle = dlopen((folder + "/kelvophaser-editor.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) throw std::runtime_error(dlerror());
        recordFn = find<fake_editor_record_fn>("fake_editor_record_get");
        resetFn = find<fake_editor_reset_fn>("fake_editor_reset");
        refuseFn = find<fake_editor_refuse_fn>("fake_editor_refuse");
        linkFn = find<fake_editor_link_fn>("fake_editor_link");
        resetFn();
    }
    ~FakeEditorProbe() { dlclose(handle); }
    FakeEditorProbe(const FakeEditorProbe&) = delete;
    FakeEditorProbe& operator=(const FakeEditorProbe&) = delete;

    const fake_editor_record& record() const { return *recordFn(); }
    void refuseOpen(bool refuse) { refuseFn(refuse ? 1 : 0); }
    // The link of the editor open now; throws when none is.
    const mpc_editor_link& link() const {
        const mpc_editor_link* l = linkFn();
        if (l == nullptr) throw std::runtime_error("no editor is open");
        return *l;
    }

    // What a user does in the editor, the `k`th time: a program from the
    // menu, then one gesture on parameter `index`.
    void actAsUser(int32_t index, int k) const {
        const mpc_editor_link& l = link();
        l.set_program(l.context, k % 3);
        l.begin_edit(l.context, index);
        l.set_value(l.context, index, float(k % 10) / 10.0f);
        l.end_edit(l.context, index);
    }

private:
    template <typename Fn>
    Fn find(const char* name) {
        auto fn = reinterpret_cast<Fn>(dlsym(handle, name));
        if (fn == nullptr) throw std::runtime_error(std::string("fake editor lacks ") + name);
        return fn;
    }
    void* handle = nullptr;
    fake_editor_record_fn recordFn = nullptr;
    fake_editor_reset_fn resetFn = nullptr;
    fake_editor_refuse_fn refuseFn = nullptr;
    fake_editor_link_fn linkFn = nullptr;
};

// Names a display for the test's life (the stand-in opens no connection, the
// plug-ins only look for the name), and puts the old one back.
class FakeDisplay {
public:
    FakeDisplay() {
        const char* display = std::getenv("DISPLAY");
        if (display != nullptr) saved = display;
        had = display != nullptr;
        setenv("DISPLAY", ":fake", 1);
    }
    ~FakeDisplay() {
        if (had)
            setenv("DISPLAY", saved.c_str(), 1);
        else
            unsetenv("DISPLAY");
    }
    FakeDisplay(const FakeDisplay&) = delete;
    FakeDisplay& operator=(const FakeDisplay&) = delete;

private:
    std::string saved;
    bool had = false;
};
