#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "tools/vst2-render/cli.h"
#include "tools/vst2-render/signals.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    vst2render::removeTemporariesOnSignals();
    // A reader that goes away early (| head) is a write error, not a silent death.
    signal(SIGPIPE, SIG_IGN);
    return vst2render::run(args, std::cout, std::cerr, isatty(STDERR_FILENO) == 1);
}
