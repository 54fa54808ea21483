// The use locks of recovery entries. Where file permissions cannot keep an
// app from writing inside its own entry (root on Linux, an administrator on
// Windows), every launch finds the entry it ran from changed and builds a
// new one; so a build also removes the failed recovery entries of its key
// that no launcher runs from, and the cache stays bounded by the launchers
// running at once. A launcher shows that it runs from a recovery entry with
// a shared lock on a byte of the key's lock file, taken before the entry is
// verified and held until its child has ended; a removal takes that byte
// exclusively, without waiting, before it moves the entry away. The exact
// entry is never removed, and needs no such lock.
#include "cache/internal.h"

#include <string_view>

namespace wexil {

namespace {

// The entry name at the end of a candidate's path.
std::string_view entryName(std::string_view dir) {
    const std::size_t sep = dir.find_last_of(pathSeparator);
    return sep == std::string_view::npos ? dir : dir.substr(sep + 1);
}

std::string lockPath(const std::string& domain, const std::string& key) { return joinPath({domain, key + ".lock"}); }

}  // namespace

std::optional<std::uint64_t> useLockOffset(std::string_view key, std::string_view name) {
    auto suffix = recoverySuffix(key, name);
    if (!suffix) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : *suffix) value = value * 16 + static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    // Byte 0 is the key's build lock. Two suffixes that share a byte only
    // keep each other's failed entry until neither is in use.
    return 1 + (value >> 2);
}

[[nodiscard]] Result<std::shared_ptr<FileLock>> holdEntryUse(const std::string& domain, const std::string& key,
                                                             const std::string& dir) {
    auto offset = useLockOffset(key, entryName(dir));
    if (!offset) return std::shared_ptr<FileLock>();
    auto lock = acquireFileLock(lockPath(domain, key), false, LockRegion{*offset, true});
    if (!lock) {
        if (lock.error().is(errLockBusy)) return std::unexpected(errorf("cache entry %s is being removed", {dir}));
        return std::unexpected(lock.error());
    }
    return std::make_shared<FileLock>(std::move(*lock));
}

[[nodiscard]] Status discardUnusedRecoveries(const std::string& domain, const std::string& key,
                                             const std::vector<std::string>& failed) {
    std::optional<Error> first;
    for (const std::string& dir : failed) {
        const std::string name(entryName(dir));
        auto offset = useLockOffset(key, name);
        if (!offset) continue;
        auto lock = acquireFileLock(lockPath(domain, key), false, LockRegion{*offset, false});
        if (!lock) {
            // Busy: a launcher runs from it, or is about to verify it.
            if (!lock.error().is(errLockBusy) && !first) first = lock.error();
            continue;
        }
        // Held through the move: a launcher that comes for the entry
        // afterwards finds its lock free and the entry gone.
        if (auto s = discardStaging(domain, key, name); !s && !first) first = s.error();
        if (auto s = lock->close(); !s && !first) first = s.error();
    }
    if (first) return std::unexpected(*first);
    return ok();
}

}  // namespace wexil
