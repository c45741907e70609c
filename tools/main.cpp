#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "tools/cli.h"
#include "tools/signals.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    vst2render::removeTemporariesOnSignals();
    // A reader that goes away early (| head) is a write error, not a silent death.
    signal(SIGPIPE, SIG_IGN);
    return vst2render::run(args, std::cout, std::cerr, isatty(STDERR_FILENO) == 1);
}
