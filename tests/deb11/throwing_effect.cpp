// A plug-in whose effect throws from every block, built in the VST 2.x, VST3
// and CLAP formats and linked as the product is: the framework's guards at
// each entry point must catch it, which takes the statically linked unwinder
// working on the C library the host runs on.
#include <stdexcept>

#include "framework/plugin_factory.h"
#include "tests/framework/test_effect.h"

namespace {

const mpc::PluginInfo kInfo = mpc_test::testInfoWith([](mpc::PluginInfo& info) {
    info.effectName = "Throwing Effect";
    info.ids = mpc::FormatIds{mpc::fourCC("thrw"), "urn:tests:throwing-effect",
                              "5448524F57494E47454646454354210A", "tests.throwing-effect"};
});

class ThrowingEffect : public mpc_test::RecordingEffect {
public:
    ThrowingEffect() : RecordingEffect(kInfo) {
        onProcess = [](RecordingEffect&, mpc::ProcessContext&) {
            throw std::runtime_error("the effect failed");
        };
    }
};

}  // namespace

const mpc::PluginInfo& mpc::pluginInfo() { return kInfo; }
mpc::Plugin* mpc::createPlugin() { return new ThrowingEffect; }
