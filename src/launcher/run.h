// One launch: check the payload, obtain the cached runtime and bundle, run
// the runtime on the bundle as a child and hand back how it ended.
#pragma once

#include <string>
#include <string_view>
#include <functional>

#include "cache/cache.h"
#include "manifest/manifest.h"
#include "launcher/fence.h"
#include "launcher/launch.h"

namespace wexil {

// What a launch starts, proven: the runtime entry and the bundle entry
// (bundle.file is bundle.js, or appEntry inside an app tree). The entries
// and the probes hold the files their checks hashed open; keep the whole
// value until the child has started.
struct PreparedLaunch {
    Fence fence;
    CachedRuntime runtime;
    CachedEntry bundle;
    EntryProbe runtimeProbe;
    EntryProbe bundleProbe;
};

// The steps before the child: verifyEmbeddedArchives, openCache,
// prepareFence, ensureRuntime, ensureBundle, their errors returned unchanged, the rebuild
// warnings given to `warnings`. While the blobs are hashed, a second thread
// looks up the cached entries, only reading (probeRuntime, probeBundle);
// the resolution takes those lookups as its first ones once the blob check
// has passed, and they are thrown away when it fails. So what reaches the
// disk and what is reported is what the steps one after the other give.
[[nodiscard]] Result<PreparedLaunch> prepareLaunch(const BuildManifest& m, const std::function<void(std::string_view)>& warnings);

// The whole launch for manifest `m`: prepareLaunch with the warnings on
// standard error, then launchChild with the launcher's own arguments.
RunResult run(const BuildManifest& m);

}  // namespace wexil
