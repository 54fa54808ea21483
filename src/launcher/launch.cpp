#include "launcher/launch.h"

#include "launcher/diagnose.h"
#include "platform/env.h"

namespace wexil {

namespace {

runResult failed(Error err) { return runResult{exitStatus{1, 0}, std::move(err)}; }

}  // namespace

runResult launchChild(const std::string& nodePath, const std::string& libDir, const std::string& bundlePath,
                      const std::vector<std::string>& nodeFlags, const std::vector<std::string>& launcherArgs) {
    childSpec spec;
    spec.program = nodePath;
    spec.args.push_back(nodePath);
    spec.args.insert(spec.args.end(), nodeFlags.begin(), nodeFlags.end());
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
    notificationRegistration registration;
    auto child = startChild(spec);
    if (!child) return failed(explainStartFailure(nodePath, child.error()));
    registration.startRelay(*child);

    auto ending = waitChild(*child);
    if (!ending) return failed(wrapf("node failed to run: %w", {}, ending.error()));
    switch (ending->how) {
        case childEnding::kind::exited:
            return runResult{exitStatus{static_cast<std::int64_t>(ending->code), 0}, std::nullopt};
        case childEnding::kind::signalled:
            return runResult{exitStatus{128 + ending->signal, ending->signal}, std::nullopt};
        case childEnding::kind::unknown:
            break;
    }
    return runResult{exitStatus{-1, 0}, std::nullopt};
}

}  // namespace wexil
