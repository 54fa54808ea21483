#include "launcher/launch.h"

#include "launcher/diagnose.h"
#include "platform/env.h"

namespace wexil {

namespace {

RunResult failed(Error err) { return RunResult{ExitStatus{1, 0}, std::move(err)}; }

}  // namespace

RunResult launchChild(const std::string& nodePath, const std::string& libDir, const std::string& bundlePath,
                      const std::vector<std::string>& runtimeOptions, const std::vector<std::string>& launcherArgs) {
    ChildSpec spec;
    spec.program = nodePath;
    spec.args.push_back(nodePath);
    spec.args.insert(spec.args.end(), runtimeOptions.begin(), runtimeOptions.end());
    spec.args.push_back(bundlePath);
    if (!launcherArgs.empty()) spec.args.insert(spec.args.end(), launcherArgs.begin() + 1, launcherArgs.end());

    spec.env = environmentList();
    auto self = selfPath();
    if (!self) return failed(wrapf("failed to resolve the executable path: %w", {}, self.error()));
    // Appended last, so they replace inherited entries of the same name (the
    // application started through an older launcher, say).
    spec.env.push_back("WEXIL_EXECUTABLE=" + *self);
    if (!libDir.empty()) {
        std::string inherited = getEnv("LD_LIBRARY_PATH").value_or("");
        std::string libraryPath = inherited.empty() ? libDir : libDir + pathListSeparator + inherited;
        spec.env.push_back("LD_LIBRARY_PATH=" + libraryPath);
    }

    // From here on every way out undoes the registration.
    NotificationRegistration registration;
    auto child = startChild(spec);
    if (!child) return failed(explainStartFailure(nodePath, child.error()));
    registration.startRelay(*child);

    auto ending = waitChild(*child);
    if (!ending) return failed(wrapf("node failed to run: %w", {}, ending.error()));
    switch (ending->how) {
        case ChildExit::Kind::exited:
            return RunResult{ExitStatus{static_cast<std::int64_t>(ending->code), 0}, std::nullopt};
        case ChildExit::Kind::signalled:
            return RunResult{ExitStatus{128 + ending->signal, ending->signal}, std::nullopt};
        case ChildExit::Kind::unknown:
            break;
    }
    return RunResult{ExitStatus{-1, 0}, std::nullopt};
}

}  // namespace wexil
