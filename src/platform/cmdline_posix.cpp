#include "platform/cmdline.h"

namespace wexil {

namespace {

// glibc calls the functions in .init_array with main's argc and argv, which
// lets the launcher keep an entry point without parameters.
int savedArgc = 0;
char** savedArgv = nullptr;

void saveArguments(int argc, char** argv, char**) {
    savedArgc = argc;
    savedArgv = argv;
}

[[gnu::section(".init_array"), gnu::used]] void (*const saveArgumentsEntry)(int, char**, char**) =
    saveArguments;

}  // namespace

std::vector<std::string> launcherArguments() {
    std::vector<std::string> args;
    for (int k = 0; k < savedArgc && savedArgv != nullptr && savedArgv[k] != nullptr; ++k) {
        args.emplace_back(savedArgv[k]);
    }
    return args;
}

}  // namespace wexil
