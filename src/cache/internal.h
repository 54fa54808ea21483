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
#include "manifest/expect.h"
#include "manifest/manifest.h"
#include "manifest/names.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace wexil {

// The two domain directories under the root.
inline constexpr std::string_view runtimeDomainName = "runtime-v1";
inline constexpr std::string_view bundleDomainName = "bundle-v1";

// ---- root.cpp: cache root, layout and stale-staging cleanup

// WEXIL_RUNTIME_CACHE_DIR when set and not empty (it must be absolute),
// otherwise the user's cache directory joined with "wexil".
Result<std::string> runtimeCacheRoot();
// Refuses `root` when a path the cache makes or starts below it for the
// names of `m` would be longer than the system allows: the entries at their
// longest names (a recovery entry) with their files, and the directories
// made there (staging directories and their "lib").
Status checkPathLengths(const std::string& root, const buildManifest& m);
// Refuses a root below a directory that someone other than the user and
// root can change (findUnsafeAncestor), naming that directory and why.
// Changes nothing on disk.
Status checkAncestors(const std::string& root);
// Creates the directory with its parents (0700), then validateDirectory.
Status prepareDirectory(const std::string& path);
// A real directory, not a link or reparse point; on Linux also owned by the
// effective user and writable by no one else. Changes nothing on disk.
Status validateDirectory(const std::string& path);
// Removes the staging directories of both domains whose key lock is free
// (discardStaging). It goes on past a failure and returns the first one.
Status pruneStaging(const std::string& root);
// Removes `domain`/`name`, a staging directory of `key`: renames it, never
// replacing anything, to a staging name of its own, then removes that. A
// directory that is gone before the rename (published or taken by another
// launcher) is no error.
Status discardStaging(const std::string& domain, const std::string& key, const std::string& name);
// The key of a staging name "<key>.staging-<anything non-empty>".
std::optional<std::string> stagingKey(std::string_view name);
// Exactly `length` bytes, each from "0123456789abcdef".
bool isHex(std::string_view value, std::size_t length);
bool isHexKey(std::string_view value);

// ---- keys.cpp: cache keys

// SHA-256 (lowercase hex) of the parts framed as "<byte length>:<part>|".
std::string cacheKey(const std::vector<std::string>& parts);
std::string runtimeKey(const buildManifest& m);
std::string bundleKey(const buildManifest& m);
// The key of the library table, independent of its row order.
std::string libsManifestChecksum(const buildManifest& m);

// ---- verify.cpp: entry verification (only reads)

// What a verification made ahead of time keeps: the listings it proved and
// the files it hashed, open (entryProbe). With `cancel` set the hashing
// stops with an error. The verifications of entries hold the hashed files
// in the entry they return when given a record, and wherever open files
// stay put (openedFilesStayPut) also without one.
struct verifyRecord {
    const std::atomic<bool>* cancel = nullptr;
    std::vector<std::pair<std::string, std::vector<std::string>>> listings;
    std::vector<heldFile> held;
};

Result<cachedEntry> verifyRuntimeEntry(const std::string& dir, const buildManifest& m, verifyRecord* record = nullptr);
Result<cachedEntry> verifyBundleEntry(const std::string& dir, const buildManifest& m, verifyRecord* record = nullptr);
Status verifyLibraryDir(const std::string& dir, const buildManifest& m, verifyRecord* record = nullptr);
// `dir` is a real directory holding exactly `names`.
Status verifyEntryNames(const std::string& dir, const std::vector<std::string>& names, verifyRecord* record = nullptr);
// Opens the file safely, proves type and size on the handle, then hashes it.
Status verifyFile(const std::string& path, const expectedLibFile& expected, verifyRecord* record = nullptr);

// ---- build.cpp: entry building (always under the key's lock)

using populateFn = std::function<Status(const std::string& stage)>;
using verifyFn = std::function<Result<cachedEntry>(const std::string& dir)>;
using recordedVerifyFn = std::function<Result<cachedEntry>(const std::string& dir, verifyRecord* record)>;

Result<cachedEntry> buildCacheEntry(const std::string& domain, const std::string& key,
                                    const std::string& target, const populateFn& populate,
                                    const verifyFn& verify);
Result<cachedEntry> buildRuntime(const std::string& domain, const std::string& key,
                                 const std::string& target, const buildManifest& m);
Result<cachedEntry> buildBundle(const std::string& domain, const std::string& key,
                                const std::string& target, const buildManifest& m);
Status populateRuntime(const std::string& stage, const buildManifest& m);
Status populateBundle(const std::string& stage, const buildManifest& m);
// Removes every "<key>.staging-*" name in the domain, of any kind, each
// with discardStaging. It goes on past a failure and returns the first one.
Status pruneKeyStaging(const std::string& domain, const std::string& key);
// The sentinel a build's error wraps when its staging directory vanished
// before the entry was published (another launcher took it for stale).
extern const Error errStagingTaken;

// ---- resolve.cpp: entry resolution

// The outcome of one look for a key's entry. `found` with `err` means that
// candidates exist and all failed; `err` is then the first failure.
struct entryLookup {
    cachedEntry entry;
    bool found = false;
    std::optional<Error> err;
};

using findFn = std::function<entryLookup()>;
using buildFn = std::function<Result<cachedEntry>(const std::string& target)>;

Result<cachedEntry> ensureEntry(const runtimeCache& cache, const std::string& domain,
                                const std::string& key, std::string_view kind, const findFn& find,
                                const buildFn& build, const warningFn& warnings = writeStandardError);
entryLookup findVerifiedEntry(const std::string& domain, const std::string& key, const verifyFn& verify);
// "<key>" first, then "<key>.recovered-<16 hex>" in byte order.
Result<std::vector<std::string>> cacheCandidates(const std::string& domain, const std::string& key);
Result<std::string> newRecoveryPath(const std::string& domain, const std::string& key);
void warnCacheRebuild(std::string_view kind, const std::string& target, const Error& err,
                      const warningFn& out = writeStandardError);


// ---- probe.cpp: looks made ahead of time

// findVerifiedEntry under `root` for the domain `domainName`, recording what
// the verification proved.
entryProbe probeEntry(const std::string& root, std::string_view domainName, const std::string& key,
                      const recordedVerifyFn& verify, const std::atomic<bool>& cancel);
// The first look `probe` stands for, when it still holds for `domain` under
// `root` (see ensureRuntime with a probe); nothing when it does not.
std::optional<entryLookup> takeProbe(entryProbe& probe, const std::string& root, const std::string& domain,
                                     const std::string& key);

}  // namespace wexil
