// Looks at the cache made ahead of time, while the launch may not yet change
// anything on disk, and their use later as the first lookup of an entry's
// resolution. A lookup only reads; it stands for a first lookup made later only
// while everything it proved still holds, the files it hashed included.
#include "cache/internal.h"

namespace wexil {

EntryProbe probeEntry(const std::string& root, std::string_view domainName, const std::string& key,
                      const RecordedVerifyFn& verify, const std::atomic<bool>& cancel) {
    EntryProbe probe;
    probe.root = root;
    std::string domain = joinPath({root, domainName});
    auto candidates = cacheCandidates(domain, key);
    if (!candidates) {
        probe.made = true;
        probe.err = candidates.error();
        return probe;
    }
    probe.candidates = *candidates;
    for (const std::string& candidate : *candidates) {
        VerifyRecord record;
        record.cancel = &cancel;
        auto entry = verify(candidate, &record);
        if (entry) {
            probe.found = true;
            probe.err.reset();
            probe.dir = candidate;
            probe.entry = *entry;
            probe.listings = std::move(record.listings);
            break;
        }
        if (!probe.err) probe.err = entry.error();
    }
    probe.found = probe.found || !candidates->empty();
    // A lookup cut short proves nothing.
    probe.made = !cancel.load();
    return probe;
}

std::optional<EntryLookup> takeProbe(EntryProbe& probe, const std::string& root, const std::string& domain,
                                     const std::string& key) {
    if (!probe.made || probe.root != root || !probe.found) return std::nullopt;
    // The same candidates in the same order, so the same one comes first.
    auto candidates = cacheCandidates(domain, key);
    if (!candidates || *candidates != probe.candidates) return std::nullopt;
    // Every candidate failed: the first lookup's finding only sends the
    // resolution on to the lock, where the entries are looked at again.
    if (probe.err) return EntryLookup{{}, true, probe.err};
    // The checks below prove the entry as it stands once no removal can
    // take it any more.
    auto use = holdEntryUse(domain, key, probe.dir);
    if (!use) return std::nullopt;
    // One walk per root, the listings of a tree in the order they were
    // proven, parent before child.
    std::optional<FolderWalk> walk;
    std::string walked;
    for (const ProvenListing& l : probe.listings) {
        if (!walk || walked != l.root) {
            walk.emplace(l.root);
            walked = l.root;
        }
        if (!verifyEntryNames(*walk, l.root, l.folder, l.names)) return std::nullopt;
    }
    static const std::vector<HeldFile> none;
    const std::vector<HeldFile>& held = probe.entry.held ? *probe.entry.held : none;
    // Spread over the cores: a tree's files are many, each a lookup by path.
    const bool unchanged = forEachParallel(held.size(), usableCores(), [&](std::size_t k) {
        const HeldFile& h = held[k];
        // The file at the path is the one hashed, and neither it nor what
        // the handle holds (where one is held) has changed since its check
        // began.
        auto atPath = pathStamp(h.path);
        if (!atPath || *atPath != h.stamp) return false;
        if (h.file.isOpen()) {
            auto stamp = h.file.stamp();
            if (!stamp || *stamp != h.stamp) return false;
        }
        return true;
    });
    if (!unchanged) return std::nullopt;
    EntryLookup taken{probe.entry, true, std::nullopt};
    taken.entry.use = std::move(*use);
    return taken;
}

EntryProbe probeRuntime(const BuildManifest& m, const std::atomic<bool>& cancel) {
    auto root = runtimeCacheRoot();
    if (!root) return {};
    return probeEntry(*root, runtimeDomainName, runtimeKey(m),
                      [&m](const std::string& dir, VerifyRecord* record) { return verifyRuntimeEntry(dir, m, record); },
                      cancel);
}

EntryProbe probeBundle(const BuildManifest& m, const std::atomic<bool>& cancel) {
    auto root = runtimeCacheRoot();
    if (!root) return {};
    return probeEntry(*root, bundleDomainName, bundleKey(m),
                      [&m](const std::string& dir, VerifyRecord* record) { return verifyBundleEntry(dir, m, record); },
                      cancel);
}

}  // namespace wexil
