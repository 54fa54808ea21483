#include "launcher/run.h"

#include <atomic>

#include "cache/cache.h"
#include "launcher/embedded.h"
#include "platform/cmdline.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace wexil {

namespace {

runResult failed(Error err) { return runResult{exitStatus{1, 0}, std::move(err)}; }

}  // namespace

Result<preparedLaunch> prepareLaunch(const buildManifest& m, const std::function<void(std::string_view)>& warnings) {
    preparedLaunch launch;
    // The runtime entry is the largest file the launch hashes; it gets a
    // thread of its own, and the blobs, then the bundle entry, this one.
    std::atomic<bool> abandon{false};
    Status checked;
    {
        worker runtimeLook([&] { launch.runtimeProbe = probeRuntime(m, abandon); });
        checked = verifyEmbeddedArchives(m);
        if (checked) {
            launch.bundleProbe = probeBundle(m, abandon);
        } else {
            abandon = true;
        }
        runtimeLook.join();
    }
    // The looks only read, so a payload that failed its check leaves no
    // trace of them once their files are closed here.
    if (!checked) return std::unexpected(checked.error());

    auto cache = newRuntimeCache(m);
    if (!cache) return std::unexpected(cache.error());
    auto runtime = ensureRuntime(*cache, m, warnings, &launch.runtimeProbe);
    if (!runtime) return std::unexpected(runtime.error());
    launch.runtime = *runtime;
    auto bundle = ensureBundleEntry(*cache, m, warnings, &launch.bundleProbe);
    if (!bundle) return std::unexpected(bundle.error());
    launch.bundle = *bundle;
    return launch;
}

runResult run(const buildManifest& m) {
    auto launch = prepareLaunch(m, writeStandardError);
    if (!launch) return failed(launch.error());
    // `launch` holds the verified files until the child has ended.
    return launchChild(launch->runtime.primary, launch->runtime.secondary, launch->bundle.primary, m.nodeFlags,
                       launcherArguments());
}

}  // namespace wexil
