// One launch: check the payload, obtain the cached runtime and bundle, run
// the runtime on the bundle as a child and hand back its ending.
#pragma once

#include "manifest/manifest.h"
#include "compiler/launch.h"

namespace wexil {

// The whole launch for manifest `m`: verifyEmbeddedArchives, newRuntimeCache,
// ensureRuntime, ensureBundle (their errors returned unchanged), then
// launchChild with the launcher's own arguments.
runResult run(const buildManifest& m);

}  // namespace wexil
