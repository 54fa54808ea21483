// The cache's internal operations, one group per source file. The launch
// sequence uses cache.h only; these are here so that tests can drive each
// step on its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cache/cache.h"
#include "manifest/app_paths.h"
#include "manifest/expect.h"
#include "manifest/manifest.h"
#include "manifest/names.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/lock.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace wexil {

// The two domain directories under the root.
inline constexpr std::string_view runtimeDomainName = "runtime-v1";
inline constexpr std::string_view bundleDomainName = "bundle-v1";
// What stands between a key and the 16 hex digits of a recovery name.
inline constexpr std::string_view recoveryMarker = ".recovered-";

// ---- root.cpp: cache root, layout and stale-staging cleanup

// WEXIL_RUNTIME_CACHE_DIR when set and not empty (it must be absolute),
// otherwise the user's cache directory joined with "wexil".
[[nodiscard]] Result<std::string> runtimeCacheRoot();
// Refuses `root` when a path the cache makes or starts below it for the
// names of `m` would be longer than the system allows: the entries at their
// longest names (a recovery entry) with their files, and the directories
// made there (staging directories and their "lib").
[[nodiscard]] Status checkPathLengths(const std::string& root, const BuildManifest& m);
// Refuses a root below a directory that someone other than the user and
// root can change (findUnsafeAncestor), naming that directory and why.
// Changes nothing on disk.
[[nodiscard]] Status checkAncestors(const std::string& root);
// Creates the directory with its parents (0700), then validateDirectory.
[[nodiscard]] Status prepareDirectory(const std::string& path);
// A real directory, not a link or reparse point; on Linux also owned by the
// effective user and writable by no one else. Changes nothing on disk.
[[nodiscard]] Status validateDirectory(const std::string& path);
// The refusal of a directory for its owner problem (not none).
Error ownerError(const std::string& path, OwnerProblem problem);
// Removes the staging directories of both domains whose key lock is free
// (discardStaging), and the files of the launcher's own that a launcher
// killed while writing them left in the bundle domain. It goes on past a
// failure and returns the first one.
[[nodiscard]] Status pruneStaging(const std::string& root);
// Removes `domain`/`name`, a staging directory of `key` or a failed
// recovery entry no one uses: renames it, never replacing anything, to a
// staging name of its own, then removes that. A directory that is gone
// before the rename (published or taken by another launcher) is no error.
[[nodiscard]] Status discardStaging(const std::string& domain, const std::string& key, const std::string& name);
// The key of a staging name "<key>.staging-<anything non-empty>".
std::optional<std::string> stagingKey(std::string_view name);
// A key's form: 64 lower-case hexadecimal characters.
bool isHexKey(std::string_view value);
// Whether `name` is that of a file of the launcher's own being written in
// the bundle domain (domain_file.cpp): "<name>.partial-<16 hex>".
bool isPartialDomainFile(std::string_view name);

// ---- keys.cpp: cache keys

// SHA-256 (lowercase hex) of the parts framed as "<byte length>:<part>|".
std::string cacheKey(const std::vector<std::string>& parts);
std::string runtimeKey(const BuildManifest& m);
std::string bundleKey(const BuildManifest& m);
// The key of the library table, independent of its row order.
std::string libsManifestChecksum(const BuildManifest& m);
// The key of the app table, independent of its row order; the bundle key
// of an app tree is made from it in place of the bundle's digest.
std::string appTreeChecksum(const BuildManifest& m);

// ---- verify.cpp: entry verification (only reads)

// What a verification made ahead of time keeps: the listings it proved and
// the files it hashed with their stamps, open where that keeps them as they
// are (EntryProbe, HeldFile). With `cancel` set the hashing
// stops with an error. The verifications of entries hold the hashed files
// in the entry they return when given a record, and wherever open files
// stay put (openedFilesStayPut) also without one.
struct VerifyRecord {
    const std::atomic<bool>* cancel = nullptr;
    std::vector<ProvenListing> listings;
    std::vector<HeldFile> held;
};

[[nodiscard]] Result<CachedEntry> verifyRuntimeEntry(const std::string& dir, const BuildManifest& m, VerifyRecord* record = nullptr);
[[nodiscard]] Result<CachedEntry> verifyBundleEntry(const std::string& dir, const BuildManifest& m, VerifyRecord* record = nullptr);
// The bundle entry of an app tree (verifyBundleEntry of a manifest with
// appTree): `dir` holds exactly the tree's folders and files, no link and
// nothing else, every file proven by size and SHA-256 (verifyFiles); the
// entry's file is appEntry inside it.
[[nodiscard]] Result<CachedEntry> verifyTreeEntry(const std::string& dir, const BuildManifest& m, VerifyRecord* record = nullptr);
// verifyFile for every row, at `dir` joined with the row's name, the
// rows spread over one thread per usable core, the largest files first. `first`, when
// given, runs on this thread meanwhile, before it takes rows itself; its
// failure stops the hashing and is the error. Otherwise a failing row stops
// it too, and the error is that of the first in table order among the rows
// that failed by then; the held files go to `record` in table order.
[[nodiscard]] Status verifyFiles(const std::string& dir, const std::vector<ExpectedFile>& rows,
                                 VerifyRecord* record = nullptr, const std::function<Status()>& first = nullptr);
// The runtime entry `entry`'s "lib" folder holds exactly the library table's
// files, each proven by verifyFile.
[[nodiscard]] Status verifyLibraryDir(const std::string& entry, const BuildManifest& m, VerifyRecord* record = nullptr);
// The folder `folder` below `root` ("" for `root` itself) is a real
// directory, owned and writable as validateDirectory requires, holding
// exactly `names`, reached and listed without following a link on the way
// from `root` (FolderWalk). A refusal reads as validateDirectory's would.
// With `walk` (a walk of `root`), the folders of one entry share its
// descriptors.
[[nodiscard]] Status verifyEntryNames(const std::string& root, const std::string& folder,
                                      const std::vector<std::string>& names, VerifyRecord* record = nullptr);
[[nodiscard]] Status verifyEntryNames(FolderWalk& walk, const std::string& root, const std::string& folder,
                                      const std::vector<std::string>& names, VerifyRecord* record = nullptr);
// Opens the file safely, proves type and size on the handle, then hashes
// it: piece by piece over `threads` threads when the record has pieces,
// otherwise whole. On a mismatch the refusal shows the whole file's digest,
// computed then.
[[nodiscard]] Status verifyFile(const std::string& path, const ExpectedFile& expected, VerifyRecord* record = nullptr,
                                std::size_t threads = usableCores());

// ---- build.cpp: entry building (always under the key's lock)

using PopulateFn = std::function<Status(const std::string& stage)>;
using VerifyFn = std::function<Result<CachedEntry>(const std::string& dir)>;
using RecordedVerifyFn = std::function<Result<CachedEntry>(const std::string& dir, VerifyRecord* record)>;

[[nodiscard]] Result<CachedEntry> buildCacheEntry(const std::string& domain, const std::string& key,
                                    const std::string& target, const PopulateFn& populate,
                                    const VerifyFn& verify);
[[nodiscard]] Result<CachedEntry> buildRuntime(const std::string& domain, const std::string& key,
                                 const std::string& target, const BuildManifest& m);
[[nodiscard]] Result<CachedEntry> buildBundle(const std::string& domain, const std::string& key,
                                const std::string& target, const BuildManifest& m);
[[nodiscard]] Status populateRuntime(const std::string& stage, const BuildManifest& m);
[[nodiscard]] Status populateBundle(const std::string& stage, const BuildManifest& m);
// Removes every "<key>.staging-*" name in the domain, of any kind, each
// with discardStaging. It goes on past a failure and returns the first one.
[[nodiscard]] Status pruneKeyStaging(const std::string& domain, const std::string& key);
// The sentinel a build's error wraps when its staging directory vanished
// before the entry was published (another launcher took it for stale).
extern const Error errStagingTaken;

// ---- resolve.cpp: entry resolution

// The outcome of one lookup for a key's entry. `found` with `err` means that
// candidates exist and all failed; `err` is then the first failure.
// `failed` lists the candidates whose verification failed, in order.
struct EntryLookup {
    CachedEntry entry;
    bool found = false;
    std::optional<Error> err;
    std::vector<std::string> failed{};
};

using FindFn = std::function<EntryLookup()>;
// After a build under the key's lock, the failed recovery entries of the
// second lookup that no launcher uses are removed (discardUnusedRecoveries),
// and the built entry's own use lock is held.
using BuildFn = std::function<Result<CachedEntry>(const std::string& target)>;

[[nodiscard]] Result<CachedEntry> ensureEntry(const Cache& cache, const std::string& domain,
                                const std::string& key, std::string_view kind, const FindFn& find,
                                const BuildFn& build, const WarningFn& warnings = writeStandardError);
// Each candidate in turn: its use lock held (holdEntryUse), then verified;
// the first that passes is the entry, with its use lock.
EntryLookup findVerifiedEntry(const std::string& domain, const std::string& key, const VerifyFn& verify);
// The 16 lower-case hex digits r of a recovery name "<key>.recovered-<r>";
// nothing for any other name.
std::optional<std::string_view> recoverySuffix(std::string_view key, std::string_view name);
// "<key>" first, then "<key>.recovered-<16 hex>" in byte order.
[[nodiscard]] Result<std::vector<std::string>> cacheCandidates(const std::string& domain, const std::string& key);
[[nodiscard]] Result<std::string> newRecoveryPath(const std::string& domain, const std::string& key);
void warnCacheRebuild(std::string_view kind, const std::string& target, const Error& err,
                      const WarningFn& out = writeStandardError);


// ---- use.cpp: the use locks of recovery entries

// The byte of the key's lock file whose shared lock stands for a launch
// running from the recovery entry `name` ("<key>.recovered-<16 hex>"), past
// byte 0, the build lock; nothing for any other name.
std::optional<std::uint64_t> useLockOffset(std::string_view key, std::string_view name);
// The use lock of the entry at `dir`, held shared, when it is a recovery
// entry of `key`; nullptr for any other entry. Never waits: while a removal
// holds the lock, "cache entry <dir> is being removed".
[[nodiscard]] Result<std::shared_ptr<FileLock>> holdEntryUse(const std::string& domain, const std::string& key,
                                                             const std::string& dir);
// Removes, with discardStaging, each recovery entry of `key` among `failed`
// (paths of candidates that failed verification) whose use lock it takes
// exclusively without waiting, holding it through the move; skips the rest.
// Call it under the key's lock. It goes on past a failure and returns the
// first one.
[[nodiscard]] Status discardUnusedRecoveries(const std::string& domain, const std::string& key,
                                             const std::vector<std::string>& failed);

// ---- probe.cpp: lookups made ahead of time

// findVerifiedEntry under `root` for the domain `domainName`, recording what
// the verification proved.
EntryProbe probeEntry(const std::string& root, std::string_view domainName, const std::string& key,
                      const RecordedVerifyFn& verify, const std::atomic<bool>& cancel);
// The first lookup `probe` stands for, when it still holds for `domain` under
// `root` (see ensureRuntime with a probe); nothing when it does not. The use
// lock of a verified recovery entry is taken before the checks that it
// still holds, and goes with the entry.
std::optional<EntryLookup> takeProbe(EntryProbe& probe, const std::string& root, const std::string& domain,
                                     const std::string& key);

}  // namespace wexil
