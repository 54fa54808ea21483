#include "launcher/run.h"

#include <atomic>

#include "cache/cache.h"
#include "launcher/embedded.h"
#include "launcher/fence.h"
#include "platform/cmdline.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace wexil {

namespace {

RunResult failed(Error err) { return RunResult{ExitStatus{1, 0}, std::move(err)}; }

}  // namespace

[[nodiscard]] Result<PreparedLaunch> prepareLaunch(const BuildManifest& m, const std::function<void(std::string_view)>& warnings) {
    PreparedLaunch launch;
    // The runtime entry is the largest file the launch hashes; it gets a
    // thread of its own, and the blobs, then the bundle entry, this one.
    std::atomic<bool> abandon{false};
    Status checked;
    {
        Worker runtimeLook([&] { launch.runtimeProbe = probeRuntime(m, abandon); });
        checked = verifyEmbeddedArchives(m);
        if (checked) {
            launch.bundleProbe = probeBundle(m, abandon);
        } else {
            abandon = true;
        }
        runtimeLook.join();
    }
    // The lookups only read, so a payload that failed its check leaves no
    // trace of them once their files are closed here.
    if (!checked) return std::unexpected(checked.error());

    auto cache = openCache(m);
    if (!cache) return std::unexpected(cache.error());
    auto fence = prepareFence(*cache);
    if (!fence) return std::unexpected(fence.error());
    launch.fence = std::move(*fence);
    auto runtime = ensureRuntime(*cache, m, warnings, &launch.runtimeProbe);
    if (!runtime) return std::unexpected(runtime.error());
    launch.runtime = *runtime;
    auto bundle = ensureBundleEntry(*cache, m, warnings, &launch.bundleProbe);
    if (!bundle) return std::unexpected(bundle.error());
    launch.bundle = *bundle;
    return launch;
}

RunResult run(const BuildManifest& m) {
    auto launch = prepareLaunch(m, writeStandardError);
    if (!launch) return failed(launch.error());
    // `launch` holds the verified files until the child has ended.
    // The fence loads before everything else the runtime is asked to load.
    std::vector<std::string> options = fenceOptions(launch->fence);
    options.insert(options.end(), m.runtimeOptions.begin(), m.runtimeOptions.end());
    return launchChild(launch->runtime.executable, launch->runtime.libraryDir, launch->bundle.file, options,
                       launcherArguments());
}

}  // namespace wexil
