// A launcher without the payload and the cache: it runs the launch steps
// that follow the cache (launchChild) on a runtime, library directory and
// bundle named in its environment, with its own command line as the user's
// arguments, and ends as the real launcher does.
//   WEXIL_TEST_RUNTIME   the runtime executable (required)
//   WEXIL_TEST_LIBDIR    the library directory (default: none)
//   WEXIL_TEST_BUNDLE    the bundle path (default: "bundle.js")
//   WEXIL_TEST_FLAGS     runtime options, separated by commas
#include <string>

#include "launcher/launch.h"
#include "platform/cmdline.h"
#include "platform/env.h"
#include "platform/process.h"

int main() {
    std::string runtime = wexil::getEnv("WEXIL_TEST_RUNTIME").value_or("");
    std::string libDir = wexil::getEnv("WEXIL_TEST_LIBDIR").value_or("");
    std::string bundle = wexil::getEnv("WEXIL_TEST_BUNDLE").value_or("bundle.js");
    std::vector<std::string> flags;
    std::string list = wexil::getEnv("WEXIL_TEST_FLAGS").value_or("");
    for (std::size_t start = 0; start < list.size();) {
        std::size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        flags.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }

    wexil::RunResult result = wexil::launchChild(runtime, libDir, bundle, flags, wexil::launcherArguments());
    if (result.error) wexil::writeStandardError(result.error->message() + "\n");
    wexil::exitWith(result.status);
}
