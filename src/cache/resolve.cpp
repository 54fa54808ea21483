// Entry resolution: a lock-free lookup first, then, under the key's lock, a
// second lookup and a build at the exact path or at a fresh recovery path.
#include "cache/internal.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/crypto.h"
#include "platform/lock.h"

namespace wexil {

[[nodiscard]] Result<CachedEntry> ensureEntry(const Cache&, const std::string& domain, const std::string& key,
                                std::string_view kind, const FindFn& find, const BuildFn& build,
                                const WarningFn& warnings) {
    EntryLookup first = find();
    if (first.found && !first.err) return first.entry;
    if (!first.found && first.err) return std::unexpected(*first.err);

    // The lock is released when `lock` goes out of scope, after the build;
    // the outcome of that release cannot change the result.
    auto lock = acquireFileLock(joinPath({domain, key + ".lock"}), true);
    if (!lock) return std::unexpected(lock.error());

    // Best effort, like every cleanup: what cannot be removed only stays.
    (void)pruneKeyStaging(domain, key);

    // A second look, then a build. Once more when the build's staging
    // directory was taken away: the launcher that took it may have built
    // the entry meanwhile.
    Result<CachedEntry> built = std::unexpected(Error("unreachable"));
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Another launcher may have built the entry while this one waited.
        EntryLookup second = find();
        if (second.found && !second.err) return second.entry;
        if (!second.found && second.err) return std::unexpected(*second.err);

        std::string target = joinPath({domain, key});
        auto existing = lstatPath(target);
        if (existing) {
            // Whatever stands at the exact path is never repaired or replaced.
            auto recovery = newRecoveryPath(domain, key);
            if (!recovery) return std::unexpected(recovery.error());
            target = *recovery;
        } else if (!existing.error().isNotFound()) {
            return std::unexpected(existing.error());
        }

        if (second.found && second.err && attempt == 0) warnCacheRebuild(kind, target, *second.err, warnings);
        built = build(target);
        if (built) {
            // No one can remove the new entry before this lock is held: every
            // removal happens under the key's lock, which this launcher holds.
            auto use = holdEntryUse(domain, key, target);
            if (!use) return std::unexpected(use.error());
            built->use = std::move(*use);
            // Best effort, like every cleanup: what cannot be removed only
            // stays, as it always did.
            (void)discardUnusedRecoveries(domain, key, second.failed);
            break;
        }
        if (!built.error().is(errStagingTaken)) break;
    }
    return built;
}

EntryLookup findVerifiedEntry(const std::string& domain, const std::string& key, const VerifyFn& verify) {
    auto candidates = cacheCandidates(domain, key);
    if (!candidates) return {{}, false, candidates.error()};
    std::optional<Error> validationErr;
    std::vector<std::string> failed;
    for (const std::string& candidate : *candidates) {
        // Held before the verification: a removal that comes after finds the
        // entry in use, and one that came before left nothing to verify.
        auto use = holdEntryUse(domain, key, candidate);
        if (!use) {
            if (!validationErr) validationErr = use.error();
            continue;
        }
        auto entry = verify(candidate);
        if (entry) {
            entry->use = std::move(*use);
            return {*entry, true, std::nullopt, std::move(failed)};
        }
        if (!validationErr) validationErr = entry.error();
        failed.push_back(candidate);
    }
    return {{}, !candidates->empty(), validationErr, std::move(failed)};
}

std::optional<std::string_view> recoverySuffix(std::string_view key, std::string_view name) {
    if (!name.starts_with(key) || !name.substr(key.size()).starts_with(recoveryMarker)) return std::nullopt;
    const std::string_view suffix = name.substr(key.size() + recoveryMarker.size());
    if (!isLowerHex(suffix, 16)) return std::nullopt;
    return suffix;
}

[[nodiscard]] Result<std::vector<std::string>> cacheCandidates(const std::string& domain, const std::string& key) {
    auto entries = listDir(domain);
    if (!entries) return std::unexpected(entries.error());
    bool exact = false;
    std::vector<std::string> recovered;
    for (const std::string& name : *entries) {
        if (name == key) {
            exact = true;
        } else if (recoverySuffix(key, name)) {
            recovered.push_back(name);
        }
    }
    std::sort(recovered.begin(), recovered.end());
    std::vector<std::string> candidates;
    if (exact) candidates.push_back(joinPath({domain, key}));
    for (const std::string& name : recovered) candidates.push_back(joinPath({domain, name}));
    return candidates;
}

[[nodiscard]] Result<std::string> newRecoveryPath(const std::string& domain, const std::string& key) {
    std::array<unsigned char, 8> suffix{};
    if (auto s = randomBytes(std::as_writable_bytes(std::span(suffix))); !s) return std::unexpected(s.error());
    return joinPath({domain, key + std::string(recoveryMarker) + hexEncode(suffix)});
}

void warnCacheRebuild(std::string_view kind, const std::string& target, const Error& err, const WarningFn& out) {
    std::string line = format("security warning: cached %s failed validation (%v); rebuilding from embedded assets into %s",
                              {kind, err.message(), target});
    line += '\n';
    // The launch goes on whether or not the warning could be written (the
    // writer ignores its failures).
    out(line);
}

[[nodiscard]] Result<CachedRuntime> ensureRuntime(const Cache& cache, const BuildManifest& m) {
    return ensureRuntime(cache, m, writeStandardError);
}

[[nodiscard]] Result<std::string> ensureBundle(const Cache& cache, const BuildManifest& m) {
    return ensureBundle(cache, m, writeStandardError);
}

[[nodiscard]] Result<CachedRuntime> ensureRuntime(const Cache& cache, const BuildManifest& m, const WarningFn& warnings,
                                    EntryProbe* probe) {
    std::string domain = joinPath({cache.root, runtimeDomainName});
    std::string key = runtimeKey(m);
    bool firstLook = true;
    auto entry = ensureEntry(
        cache, domain, key, "runtime",
        [&] {
            if (std::exchange(firstLook, false) && probe != nullptr) {
                if (auto taken = takeProbe(*probe, cache.root, domain, key)) return std::move(*taken);
            }
            return findVerifiedEntry(domain, key, [&m](const std::string& dir) { return verifyRuntimeEntry(dir, m); });
        },
        [&](const std::string& target) { return buildRuntime(domain, key, target, m); }, warnings);
    if (!entry) return std::unexpected(entry.error());
    return CachedRuntime{std::move(entry->file), std::move(entry->libraryDir), std::move(entry->held),
                         std::move(entry->use)};
}

[[nodiscard]] Result<std::string> ensureBundle(const Cache& cache, const BuildManifest& m, const WarningFn& warnings,
                                               EntryProbe* probe) {
    auto entry = ensureBundleEntry(cache, m, warnings, probe);
    if (!entry) return std::unexpected(entry.error());
    return entry->file;
}

[[nodiscard]] Result<CachedEntry> ensureBundleEntry(const Cache& cache, const BuildManifest& m,
                                                    const WarningFn& warnings, EntryProbe* probe) {
    std::string domain = joinPath({cache.root, bundleDomainName});
    std::string key = bundleKey(m);
    bool firstLook = true;
    auto entry = ensureEntry(
        cache, domain, key, m.appTree ? "app tree" : "bundle",
        [&] {
            if (std::exchange(firstLook, false) && probe != nullptr) {
                if (auto taken = takeProbe(*probe, cache.root, domain, key)) return std::move(*taken);
            }
            return findVerifiedEntry(domain, key, [&m](const std::string& dir) { return verifyBundleEntry(dir, m); });
        },
        [&](const std::string& target) { return buildBundle(domain, key, target, m); }, warnings);
    if (!entry) return std::unexpected(entry.error());
    return *entry;
}

}  // namespace wexil
