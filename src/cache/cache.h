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
#include "platform/lock.h"

namespace wexil {

// A file of an entry verified ahead of time, with the stamp it had when
// its check began: held open since then where an open file keeps it as it
// is (openedFilesStayPut: Windows); elsewhere `file` is closed, as a
// descriptor guards nothing there, and the stamp alone stands for it.
struct HeldFile {
    std::string path;
    File file;
    FileStamp stamp;
};

// A verified entry: `file` is the runtime executable or the bundle;
// `libraryDir` the runtime entry's library directory when the library table
// has rows, otherwise empty. Where an open file stays as it is
// (openedFilesStayPut: Windows), `held` keeps every file the verification
// hashed open, so that what runs is what was proven, as long as any copy of
// the entry lives: keep one until the child has started. For a recovery
// entry, `use` holds its use lock shared, taken before it was verified: as
// long as any copy lives, no other launcher removes the entry (a build
// removes failed recovery entries no one uses). Keep one until the child
// has ended.
struct CachedEntry {
    std::string file;
    std::string libraryDir;
    std::shared_ptr<const std::vector<HeldFile>> held;
    std::shared_ptr<FileLock> use{};
};

// The verified runtime entry, as the launch starts it, with the files its
// verification holds and its use lock (as CachedEntry::held and ::use).
struct CachedRuntime {
    std::string executable;
    std::string libraryDir;  // empty when the build carries no libraries
    std::shared_ptr<const std::vector<HeldFile>> held;
    std::shared_ptr<FileLock> use{};
};

struct Cache {
    std::string root;
};

// A listing a verification proved: the folder `folder` below `root` ("" for
// `root` itself) held exactly `names`.
struct ProvenListing {
    std::string root;
    std::string folder;
    std::vector<std::string> names;
};

// Resolves the cache root, refuses a root too long for the paths the cache
// would make and start below it with the file names of `m` (before anything
// is created), creates and validates the root and its domain directories,
// and removes staging directories whose builder is gone.
[[nodiscard]] Result<Cache> openCache(const BuildManifest& m);
// The same for a caller without a manifest: the length check counts only
// the names the cache itself fixes (no runtime executable, no libraries).
[[nodiscard]] Result<Cache> openCache();

// A file of the launcher's own directly in the bundle domain, the folder
// that holds every app: created when missing, and replaced when it holds
// anything but `content` (a link at the name is removed, never followed).
// Where an open file stays as it is (openedFilesStayPut: Windows), `held`
// keeps it open: keep the value until the child has started.
struct DomainFile {
    std::string path;
    File held;
};
[[nodiscard]] Result<DomainFile> ensureDomainFile(const Cache& cache, std::string_view name, std::string_view content);

// The verified runtime entry. Builds it under the key's lock when needed.
[[nodiscard]] Result<CachedRuntime> ensureRuntime(const Cache& cache, const BuildManifest& m);

// The verified bundle entry's bundle.js path; for an app tree, the path of
// its appEntry inside the tree, with the platform's separators. The path
// alone holds no use lock (see CachedEntry).
[[nodiscard]] Result<std::string> ensureBundle(const Cache& cache, const BuildManifest& m);

// The lookup for an entry that probeRuntime and probeBundle make before the
// launch may change anything on disk, kept until ensureRuntime or
// ensureBundle takes it in place of their first lookup. It only read: it
// listed and opened without following links and hashed, and it created,
// locked and removed nothing.
struct EntryProbe {
    bool made = false;                    // false: no lookup was made
    std::string root;                     // the cache root it looked under
    std::vector<std::string> candidates;  // the candidates, in their order
    bool found = false;                   // as the first lookup of ensureEntry
    std::optional<Error> err;
    std::string dir;                      // the verified candidate
    CachedEntry entry;                    // without a use lock: taken by takeProbe
    // For a verified entry: every directory listing it proved; the files it hashed are in `entry` with their stamps (held
    // open only where that keeps them as they are).
    std::vector<ProvenListing> listings;
};

// The lookup ensureRuntime (ensureBundle) would make first, made without the
// cache having been opened: the root is resolved but not created. Setting
// `cancel` makes a lookup under way give up soon; its result is then only
// fit to be thrown away.
EntryProbe probeRuntime(const BuildManifest& m, const std::atomic<bool>& cancel);
EntryProbe probeBundle(const BuildManifest& m, const std::atomic<bool>& cancel);

// Receives the rebuild warning, one whole line with its "\n". A launch
// writes it with writeStandardError, like every other line of the launcher.
using WarningFn = std::function<void(std::string_view line)>;

// ensureRuntime and ensureBundle giving their warning to `warnings`, and
// taking `probe` (when given) as their first lookup when it still holds:
// same root and candidates, and for a verified entry the same listings and
// every hashed file still the one at its path, unchanged since its check
// began (where files are held open, they stay open in `probe`, so keep it
// until the child has started). Otherwise they look the entry up again themselves.
[[nodiscard]] Result<CachedRuntime> ensureRuntime(const Cache& cache, const BuildManifest& m, const WarningFn& warnings,
                                                  EntryProbe* probe = nullptr);
[[nodiscard]] Result<std::string> ensureBundle(const Cache& cache, const BuildManifest& m, const WarningFn& warnings,
                                               EntryProbe* probe = nullptr);
// ensureBundle giving the whole entry: file = bundle.js (or the app
// tree's appEntry), with the held files.
[[nodiscard]] Result<CachedEntry> ensureBundleEntry(const Cache& cache, const BuildManifest& m,
                                                    const WarningFn& warnings, EntryProbe* probe = nullptr);

}  // namespace wexil
