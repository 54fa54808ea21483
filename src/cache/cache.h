// The per-user runtime cache: the operations the launch sequence calls.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "manifest/manifest.h"
#include "platform/error.h"
#include "platform/fs.h"

namespace wexil {

// A file of an entry verified ahead of time: held open since its check
// began, with the stamp it had then.
struct heldFile {
    std::string path;
    File file;
    fileStamp stamp;
};

// The result of resolving or verifying an entry: `primary` is the runtime
// executable or the bundle; `secondary` the runtime entry's library directory
// when the library table has rows, otherwise empty. Where an open file stays
// as it is (openedFilesStayPut: Windows), `held` keeps every file the
// verification hashed open, so that what runs is what was proven, as long
// as any copy of the entry lives: keep one until the child has started.
struct cachedEntry {
    std::string primary;
    std::string secondary;
    std::shared_ptr<const std::vector<heldFile>> held;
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

// The look for an entry that probeRuntime and probeBundle make before the
// launch may change anything on disk, kept until ensureRuntime or
// ensureBundle takes it in place of their first look. It only read: it
// listed and opened without following links and hashed, and it created,
// locked and removed nothing.
struct entryProbe {
    bool made = false;                    // false: no look was made
    std::string root;                     // the cache root it looked under
    std::vector<std::string> candidates;  // the candidates, in their order
    bool found = false;                   // as the first look of ensureEntry
    std::optional<Error> err;
    cachedEntry entry;
    // For a verified entry: every directory listing it proved (directory,
    // names); the files it hashed are held open in `entry`, on every
    // platform.
    std::vector<std::pair<std::string, std::vector<std::string>>> listings;
};

// The look ensureRuntime (ensureBundle) would make first, made without the
// cache having been opened: the root is resolved but not created. Setting
// `cancel` makes a look under way give up soon; its result is then only
// fit to be thrown away.
entryProbe probeRuntime(const buildManifest& m, const std::atomic<bool>& cancel);
entryProbe probeBundle(const buildManifest& m, const std::atomic<bool>& cancel);

// Receives the rebuild warning, one whole line with its "\n". A launch
// writes it with writeStandardError, like every other line of the launcher.
using warningFn = std::function<void(std::string_view line)>;

// ensureRuntime and ensureBundle giving their warning to `warnings`, and
// taking `probe` (when given) as their first look when it still holds:
// same root and candidates, and for a verified entry the same listings and
// every hashed file still the one at its path, unchanged since its check
// began (the held files stay open in `probe`, so keep it until the child
// has started). Otherwise they look again themselves.
Result<cachedEntry> ensureRuntime(const runtimeCache& cache, const buildManifest& m, const warningFn& warnings,
                                  entryProbe* probe = nullptr);
Result<std::string> ensureBundle(const runtimeCache& cache, const buildManifest& m, const warningFn& warnings,
                                 entryProbe* probe = nullptr);
// ensureBundle giving the whole entry: primary = bundle.js, with the held
// files.
Result<cachedEntry> ensureBundleEntry(const runtimeCache& cache, const buildManifest& m, const warningFn& warnings,
                                      entryProbe* probe = nullptr);

}  // namespace wexil
