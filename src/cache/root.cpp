// Opening the cache: the root, its two domain directories, and the removal
// of staging directories that dead builders left behind.
#include "cache/internal.h"

#include "platform/env.h"
#include "platform/lock.h"
#include "platform/owner.h"

namespace wexil {

namespace {

constexpr std::string_view stagingMarker = ".staging-";

}  // namespace

Result<runtimeCache> newRuntimeCache() {
    auto root = runtimeCacheRoot();
    if (!root) return std::unexpected(root.error());
    if (auto s = prepareDirectory(*root); !s) return std::unexpected(s.error());
    for (auto name : {runtimeDomainName, bundleDomainName}) {
        if (auto s = prepareDirectory(joinPath({*root, name})); !s) return std::unexpected(s.error());
    }
    if (auto s = pruneStaging(*root); !s) return std::unexpected(s.error());
    return runtimeCache{*root};
}

Result<std::string> runtimeCacheRoot() {
    // The override is kept exactly as written: it names the directory the
    // user chose, and normalising it could change which one that is.
    auto override = getEnv("WEXIL_RUNTIME_CACHE_DIR");
    if (override && !override->empty()) {
        if (!isAbsolutePath(*override)) {
            return std::unexpected(errorf("WEXIL_RUNTIME_CACHE_DIR must be an absolute path"));
        }
        return *override;
    }
    auto base = userCacheDir();
    if (!base) {
        return std::unexpected(wrapf(
            "failed to locate the user cache directory: %w; set WEXIL_RUNTIME_CACHE_DIR to an absolute writable path",
            {}, base.error()));
    }
    return joinPath({*base, "wexil"});
}

Status prepareDirectory(const std::string& path) {
    if (auto s = makeDirAll(path, 0700); !s) {
        return std::unexpected(wrapf("failed to create cache directory %s: %w", {path}, s.error()));
    }
    return validateDirectory(path);
}

Status validateDirectory(const std::string& path) {
    // A trailing separator or "." makes the system go through a final link
    // ("/x/link/" is the link's target), so the checks look at the last
    // component itself; messages keep the path as written.
    const std::string self = finalComponentPath(path);
    auto info = lstatPath(self);
    if (!info) return std::unexpected(info.error());
    if (!info->isDir() || info->isSymlink()) {
        return std::unexpected(errorf(
            "security warning: cache path %s is not a regular directory; refusing to execute", {path}));
    }
    auto reparse = hasReparsePoint(self);
    if (!reparse) return std::unexpected(reparse.error());
    if (*reparse) {
        return std::unexpected(
            errorf("security warning: cache path %s is a reparse point; refusing to execute", {path}));
    }
    // A directory someone else controls could have its contents swapped
    // between verification and use, so it is refused like a link.
    auto owner = directoryOwnerProblem(self);
    if (!owner) return std::unexpected(owner.error());
    switch (*owner) {
    case ownerProblem::none:
        break;
    case ownerProblem::otherOwner:
        return std::unexpected(errorf(
            "security warning: cache path %s is not owned by the current user; refusing to execute", {path}));
    case ownerProblem::writableByOthers:
        return std::unexpected(errorf(
            "security warning: cache path %s is writable by other users; refusing to execute", {path}));
    }
    return ok();
}

Status pruneStaging(const std::string& root) {
    for (auto domainName : {runtimeDomainName, bundleDomainName}) {
        std::string domain = joinPath({root, domainName});
        auto entries = listDir(domain);
        if (!entries) {
            // Someone removed the domain since it was made: nothing to clean.
            if (entries.error().is_not_found()) continue;
            return std::unexpected(entries.error());
        }
        for (const std::string& name : *entries) {
            auto key = stagingKey(name);
            if (!key) continue;
            // Never wait here: a held lock means a live builder owns the key,
            // and its staging directory may be in use.
            auto lock = acquireFileLock(joinPath({domain, *key + ".lock"}), false);
            if (!lock) {
                if (lock.error().is(errLockBusy)) continue;
                return std::unexpected(lock.error());
            }
            Status removed = removeAll(joinPath({domain, name}));
            Status closed = lock->Close();
            if (!removed) return removed;
            if (!closed) return closed;
        }
    }
    return ok();
}

std::optional<std::string> stagingKey(std::string_view name) {
    std::size_t at = name.find(stagingMarker);
    if (at == std::string_view::npos) return std::nullopt;
    if (at + stagingMarker.size() == name.size()) return std::nullopt;
    std::string_view prefix = name.substr(0, at);
    if (!isHexKey(prefix)) return std::nullopt;
    return std::string(prefix);
}

bool isHex(std::string_view value, std::size_t length) {
    if (value.size() != length) return false;
    for (char c : value) {
        bool digit = c >= '0' && c <= '9';
        bool lower = c >= 'a' && c <= 'f';
        if (!digit && !lower) return false;
    }
    return true;
}

bool isHexKey(std::string_view value) { return isHex(value, 64); }

}  // namespace wexil
