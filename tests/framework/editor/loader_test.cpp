// The editor module's loader: a module is used only when it loads and offers
// this interface version; anything else is "no editor".
#include <gtest/gtest.h>

#include <string>

#include "framework/editor/loader.h"

namespace {

struct Case {
    const char* what;
    std::string folder;
    const char* file;
    bool loads;
};

TEST(EditorLoader, UsesOnlyAModuleOfThisInterface) {
    const Case cases[] = {
        {"the module", FAKE_EDITOR_DIR, "kelvophaser-editor.so", true},
        {"no such file", FAKE_EDITOR_DIR, "missing-editor.so", false},
        {"no such folder", "/nonexistent", "kelvophaser-editor.so", false},
        {"not a library",
         std::string(NOT_A_LIBRARY).substr(0, std::string(NOT_A_LIBRARY).rfind('/')),
         "CMakeLists.txt", false},
        {"another interface version", OTHER_ABI_DIR, "kelvophaser-editor.so", false},
        {"no folder", "", "kelvophaser-editor.so", false},
        {"no name", FAKE_EDITOR_DIR, nullptr, false},
    };
    for (const Case& c : cases) {
        const mpc_editor_api* api = mpc::loadEditorModule(c.folder, c.file);
        EXPECT_EQ(api != nullptr, c.loads) << c.what;
        if (api != nullptr) {
            EXPECT_EQ(api->abi_version, MPC_EDITOR_ABI_VERSION) << c.what;
        }
        // A second request gives the same answer without loading again.
        EXPECT_EQ(mpc::loadEditorModule(c.folder, c.file), api) << c.what;
    }
}

}  // namespace
