// Opening the cache: the root, its two domain directories, and the removal
// of staging directories that dead builders left behind.
#include "cache/internal.h"

#include <array>
#include <span>

#include "platform/crypto.h"
#include "platform/env.h"
#include "platform/lock.h"
#include "platform/safe_open.h"
#include "platform/owner.h"

namespace wexil {

namespace {

constexpr std::string_view stagingMarker = ".staging-";
// A staging directory taken for removal is renamed "<key>" plus this and 8
// hexadecimal digits: still a staging name, so a removal cut short is
// finished by a later launch, but never one that makeUniqueDir makes (it
// uses decimal digits), and no longer than the longest of those.
constexpr std::string_view discardedMarker = ".staging-x";

// The longest names that follow a key in a domain directory: a recovery
// entry's (16 hexadecimal digits), and a staging directory's (a 32-bit
// number in decimal).
constexpr std::string_view longestRecoverySuffix = ".recovered-0123456789abcdef";
constexpr std::string_view longestStagingSuffix = ".staging-4294967295";

constexpr std::string_view tooLongMessage =
    "cache root %s is too long: the cache would need %s of %d characters below it, more than the %d this "
    "system allows; set WEXIL_RUNTIME_CACHE_DIR to a shorter path";

}  // namespace

[[nodiscard]] Result<Cache> openCache() { return openCache(BuildManifest{}); }

[[nodiscard]] Result<Cache> openCache(const BuildManifest& m) {
    auto root = runtimeCacheRoot();
    if (!root) return std::unexpected(root.error());
    if (auto s = checkPathLengths(*root, m); !s) return std::unexpected(s.error());
    if (auto s = checkAncestors(*root); !s) return std::unexpected(s.error());
    if (auto s = makePrivateDirAll(*root); !s) {
        return std::unexpected(wrapf("failed to create cache directory %s: %w", {*root}, s.error()));
    }
    if (auto s = validateDirectory(*root); !s) return std::unexpected(s.error());
    for (auto name : {runtimeDomainName, bundleDomainName}) {
        if (auto s = prepareDirectory(joinPath({*root, name})); !s) return std::unexpected(s.error());
    }
    // Cleanup is best effort: a staging directory that cannot be removed
    // (a file held open elsewhere, an immutable file, an NFS placeholder)
    // must not stop launches that never need it.
    (void)pruneStaging(*root);
    return Cache{*root};
}

[[nodiscard]] Result<std::string> runtimeCacheRoot() {
    // The override is kept exactly as written: it names the directory the
    // user chose, and normalising it could change which one that is.
    auto override = getEnv("WEXIL_RUNTIME_CACHE_DIR");
    if (override && !override->empty()) {
        if (!isAbsolutePath(*override)) {
            return std::unexpected(errorf("WEXIL_RUNTIME_CACHE_DIR must be an absolute path"));
        }
        // The system resolves ".." after a link in the link's target, while
        // the paths below the root are joined lexically, where ".." drops the
        // link: the root checked and the directory used would differ.
        if (hasParentComponent(*override)) {
            return std::unexpected(errorf("WEXIL_RUNTIME_CACHE_DIR must not contain \"..\" components"));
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

[[nodiscard]] Status checkPathLengths(const std::string& root, const BuildManifest& m) {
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
    if (!m.appTree) {
        domain(bundleDomainName, bundleKey(m), {"bundle.js"}, false);
    } else {
        // An app tree: its longest file path in a recovery entry, and its
        // longest folder path as made in a staging directory and as it
        // stands in a recovery entry.
        domain(bundleDomainName, bundleKey(m), {}, false);
        const std::string dir = joinPath({root, bundleDomainName});
        const std::string key = bundleKey(m);
        const std::string stage = joinPath({dir, key + std::string(longestStagingSuffix)});
        const std::string entry = joinPath({dir, key + std::string(longestRecoverySuffix)});
        // Each '/' becomes one separator, so the longest relative path
        // makes the longest path; only that one is joined.
        std::string_view file, folder;
        for (const ExpectedFile& f : m.expectedAppFiles) {
            if (pathLength(f.name) > pathLength(file)) file = f.name;
            const std::string_view parent = std::string_view(f.name).substr(0, f.name.rfind('/'));
            if (parent.size() < f.name.size() && pathLength(parent) > pathLength(folder)) folder = parent;
        }
        if (!file.empty()) needs.push_back({joinPath({entry, file}), false});
        if (!folder.empty()) {
            needs.push_back({joinPath({stage, folder}), true});
            needs.push_back({joinPath({entry, folder}), false});
        }
    }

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

[[nodiscard]] Status checkAncestors(const std::string& root) {
    // Whoever can rename entries in a folder above the root can swap the
    // verified tree for another between the check and the start.
    auto found = findUnsafeAncestor(finalComponentPath(root));
    if (!found) return std::unexpected(found.error());
    if (!*found) return ok();
    std::string_view why = (*found)->problem == OwnerProblem::otherOwner
                               ? "is owned by neither the current user nor root"
                               : "is writable by other users and not sticky";
    return std::unexpected(errorf("security warning: %s, above the cache root %s, %s; refusing to execute",
                                  {(*found)->path, root, why}));
}

[[nodiscard]] Status prepareDirectory(const std::string& path) {
    if (auto s = makeDirAll(path, 0700); !s) {
        return std::unexpected(wrapf("failed to create cache directory %s: %w", {path}, s.error()));
    }
    return validateDirectory(path);
}

[[nodiscard]] Status validateDirectory(const std::string& path) {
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
    if (*owner != OwnerProblem::none) return std::unexpected(ownerError(path, *owner));
    return ok();
}

Error ownerError(const std::string& path, OwnerProblem problem) {
    if (problem == OwnerProblem::otherOwner) {
        return errorf("security warning: cache path %s is not owned by the current user; refusing to execute", {path});
    }
    return errorf("security warning: cache path %s is writable by other users; refusing to execute", {path});
}

[[nodiscard]] Status pruneStaging(const std::string& root) {
    std::optional<Error> first;
    auto keep = [&](Status s) {
        if (!s && !first) first = s.error();
    };
    for (auto domainName : {runtimeDomainName, bundleDomainName}) {
        std::string domain = joinPath({root, domainName});
        auto entries = listDir(domain);
        if (!entries) {
            // Someone removed the domain since it was made: nothing to clean.
            if (!entries.error().isNotFound()) keep(std::unexpected(entries.error()));
            continue;
        }
        for (const std::string& name : *entries) {
            // A live writer's file is in place within microseconds of being
            // made; should this take one away first, the writer writes it
            // again (ensureDomainFile).
            if (domainName == bundleDomainName && isPartialDomainFile(name)) {
                auto info = lstatPath(joinPath({domain, name}));
                if (info && !info->isDir()) keep(removeFile(joinPath({domain, name})));
                continue;
            }
            auto key = stagingKey(name);
            if (!key) continue;
            // Never wait here: a held lock means a live builder owns the key,
            // and its staging directory may be in use.
            auto lock = acquireFileLock(joinPath({domain, *key + ".lock"}), false);
            if (!lock) {
                if (!lock.error().is(errLockBusy)) keep(std::unexpected(lock.error()));
                continue;
            }
            keep(discardStaging(domain, *key, name));
            keep(lock->close());
        }
    }
    if (first) return std::unexpected(*first);
    return ok();
}

[[nodiscard]] Status discardStaging(const std::string& domain, const std::string& key, const std::string& name) {
    // A lock file can be deleted while held, and then two launchers each
    // hold "the" lock of a key; so the removal never trusts the lock. The
    // directory is first moved, without replacing anything, to a name no
    // builder uses: then a builder's publishing rename and this move cannot
    // both succeed, and the removal below only ever empties a directory that
    // belongs to this call alone.
    std::string from = joinPath({domain, name});
    // A builder's staging directory is a real directory. Anything else at a
    // staging name (a link, a file) is no one's work: it is removed as
    // itself, and never moved, since a moved link could read differently.
    auto info = lstatPath(from);
    if (!info) return info.error().isNotFound() ? ok() : Status(std::unexpected(info.error()));
    auto reparse = hasReparsePoint(from);
    if (!info->isDir() || info->isSymlink() || !reparse || *reparse != ReparseState::none) return removeAll(from);
    Error last("unreachable");
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::array<unsigned char, 4> raw{};
        if (auto r = randomBytes(std::as_writable_bytes(std::span(raw))); !r) return r;
        std::string mine = joinPath({domain, key + std::string(discardedMarker) + hexEncode(raw)});
        auto moved = renameNoReplace(from, mine);
        if (moved) return removeAll(mine);
        // Gone: published, or taken by another launcher. Either way it is
        // no longer ours to remove.
        if (moved.error().isNotFound()) return ok();
        if (!moved.error().isExists()) return moved;
        last = moved.error();
    }
    return std::unexpected(last);
}

std::optional<std::string> stagingKey(std::string_view name) {
    std::size_t at = name.find(stagingMarker);
    if (at == std::string_view::npos) return std::nullopt;
    if (at + stagingMarker.size() == name.size()) return std::nullopt;
    std::string_view prefix = name.substr(0, at);
    if (!isHexKey(prefix)) return std::nullopt;
    return std::string(prefix);
}

bool isHexKey(std::string_view value) { return isLowerHex(value, 64); }

}  // namespace wexil
