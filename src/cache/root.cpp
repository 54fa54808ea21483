// Opening the cache: the root, its two domain directories, and the removal
// of staging directories that dead builders left behind.
#include "cache/internal.h"

#include "platform/env.h"
#include "platform/lock.h"
#include "platform/owner.h"

namespace wexil {

namespace {

constexpr std::string_view stagingMarker = ".staging-";

// The longest names that follow a key in a domain directory: a recovery
// entry's (16 hexadecimal digits), and a staging directory's (a 32-bit
// number in decimal).
constexpr std::string_view longestRecoverySuffix = ".recovered-0123456789abcdef";
constexpr std::string_view longestStagingSuffix = ".staging-4294967295";

constexpr std::string_view tooLongMessage =
    "cache root %s is too long: the cache would need %s of %d characters below it, more than the %d this "
    "system allows; set WEXIL_RUNTIME_CACHE_DIR to a shorter path";

}  // namespace

Result<Cache> openCache() { return openCache(BuildManifest{}); }

Result<Cache> openCache(const BuildManifest& m) {
    auto root = runtimeCacheRoot();
    if (!root) return std::unexpected(root.error());
    if (auto s = checkPathLengths(*root, m); !s) return std::unexpected(s.error());
    if (auto s = prepareDirectory(*root); !s) return std::unexpected(s.error());
    for (auto name : {runtimeDomainName, bundleDomainName}) {
        if (auto s = prepareDirectory(joinPath({*root, name})); !s) return std::unexpected(s.error());
    }
    if (auto s = pruneStaging(*root); !s) return std::unexpected(s.error());
    return Cache{*root};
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

Status checkPathLengths(const std::string& root, const BuildManifest& m) {
    // Windows cannot start a program, nor reach a file, whose path is longer
    // than its limit, and reports "file not found" for it; the root is
    // refused here instead, before anything is made under it.
    struct Need {
        std::string path;
        bool newDir;
    };
    std::vector<Need> needs{{root, true}};
    auto domain = [&](std::string_view name, const std::string& key, std::vector<std::string> files,
                      bool libs) {
        std::string dir = joinPath({root, name});
        std::string stage = joinPath({dir, key + std::string(longestStagingSuffix)});
        std::string entry = joinPath({dir, key + std::string(longestRecoverySuffix)});
        needs.push_back({dir, true});
        needs.push_back({stage, true});
        needs.push_back({entry, false});
        for (const std::string& f : files) {
            if (!f.empty()) needs.push_back({joinPath({entry, f}), false});
        }
        if (!libs) return;
        needs.push_back({joinPath({stage, "lib"}), true});
        needs.push_back({joinPath({entry, "lib"}), false});
        for (const ExpectedFile& f : m.expectedLibraryFiles) needs.push_back({joinPath({entry, "lib", f.name}), false});
    };
    domain(runtimeDomainName, runtimeKey(m), {m.runtimeFileName}, true);
    domain(bundleDomainName, bundleKey(m), {"bundle.js"}, false);

    const Need* worst = nullptr;
    std::ptrdiff_t worstExcess = 0;
    for (const Need& n : needs) {
        auto limit = static_cast<std::ptrdiff_t>(n.newDir ? maxNewDirPathLength() : maxPathLength());
        std::ptrdiff_t excess = static_cast<std::ptrdiff_t>(pathLength(n.path)) - limit;
        if (excess > worstExcess) {
            worst = &n;
            worstExcess = excess;
        }
    }
    if (worst == nullptr) return ok();
    std::size_t limit = worst->newDir ? maxNewDirPathLength() : maxPathLength();
    return std::unexpected(errorf(tooLongMessage, {root, worst->newDir ? "directories" : "paths",
                                                  std::to_string(pathLength(worst->path)), std::to_string(limit)}));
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
    if (*reparse == ReparseState::reparsePoint) {
        return std::unexpected(
            errorf("security warning: cache path %s is a reparse point; refusing to execute", {path}));
    }
    // A directory someone else controls could have its contents swapped
    // between verification and use, so it is refused like a link.
    auto owner = directoryOwnerProblem(self);
    if (!owner) return std::unexpected(owner.error());
    switch (*owner) {
    case OwnerProblem::none:
        break;
    case OwnerProblem::otherOwner:
        return std::unexpected(errorf(
            "security warning: cache path %s is not owned by the current user; refusing to execute", {path}));
    case OwnerProblem::writableByOthers:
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
            if (entries.error().isNotFound()) continue;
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
            Status closed = lock->close();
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
