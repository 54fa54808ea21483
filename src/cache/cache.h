// The per-user runtime cache: the operations the launch sequence calls.
#pragma once

#include <string>

#include "manifest/manifest.h"
#include "platform/error.h"

namespace wexil {

// The result of resolving or verifying an entry: `primary` is the runtime
// executable or the bundle; `secondary` the runtime entry's library directory
// when the library table has rows, otherwise empty.
struct cachedEntry {
    std::string primary;
    std::string secondary;
};

struct runtimeCache {
    std::string root;
};

// Resolves the cache root, refuses a root too long for the paths the cache
// would make and start below it with the file names of `m` (before anything
// is created), creates and validates the root and its domain directories,
// and removes staging directories whose builder is gone.
Result<runtimeCache> newRuntimeCache(const buildManifest& m);
// The same for a caller without a manifest: the length check counts only
// the names the cache itself fixes (no runtime executable, no libraries).
Result<runtimeCache> newRuntimeCache();

// The verified runtime entry: primary = runtime executable, secondary = the
// library directory or empty. Builds it under the key's lock when needed.
Result<cachedEntry> ensureRuntime(const runtimeCache& cache, const buildManifest& m);

// The verified bundle entry's bundle.js path.
Result<std::string> ensureBundle(const runtimeCache& cache, const buildManifest& m);

}  // namespace wexil
