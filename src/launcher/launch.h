// Running the runtime on the bundle as a child process: the steps of a
// launch after the cache has handed out the runtime and the bundle.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/process.h"

namespace wexil {

// How a launch ended. With an error the status is exit code 1; otherwise it
// is the child's exit code (all 32 bits on Windows), -1 for an ending the
// system reported without any state, or (POSIX) the signal that killed the
// child, which the launcher then raises on itself.
struct RunResult {
    ExitStatus status;
    std::optional<Error> error;
};

// The steps after the cache: builds the child's arguments (runtimeOptions, the
// bundle path, then every launcher argument after the program name) and
// environment (the launcher's own, then WEXIL_EXECUTABLE with the launcher's
// path, then LD_LIBRARY_PATH when `libDir` is not empty), registers for
// interrupt and terminate notifications, starts `nodePath` with the
// launcher's standard handles, relays notifications and waits.
// `launcherArgs` is the launcher's own argument list, program name first;
// an empty list counts as one without user arguments.
// Errors: "failed to resolve the executable path: %w"; the start failure as
// explainStartFailure words it; "node failed to run: %w".
RunResult launchChild(const std::string& nodePath, const std::string& libDir, const std::string& bundlePath,
                      const std::vector<std::string>& runtimeOptions, const std::vector<std::string>& launcherArgs);

}  // namespace wexil
