// Entry building: populate a fresh staging directory, publish it with one
// rename that never replaces anything, then verify what stands at the target.
#include "cache/internal.h"

#include "platform/read_only.h"
#include "unpack/inflate.h"

namespace wexil {

const Error errStagingTaken("the staging directory was taken away by another launcher");

namespace {

// Owns a staging directory until the rename makes it an entry: every other
// way out removes it. The removal cannot change the build's result, so its
// outcome is ignored.
class StagingDir {
public:
    explicit StagingDir(std::string path) : path_(std::move(path)) {}
    StagingDir(const StagingDir&) = delete;
    StagingDir& operator=(const StagingDir&) = delete;
    ~StagingDir() {
        if (!path_.empty()) (void)removeAll(path_);
    }
    const std::string& path() const { return path_; }
    void release() { path_.clear(); }

private:
    std::string path_;
};

}  // namespace

[[nodiscard]] Result<CachedEntry> buildCacheEntry(const std::string& domain, const std::string& key,
                                    const std::string& target, const PopulateFn& populate,
                                    const VerifyFn& verify) {
    auto made = makeUniqueDir(domain, key + ".staging-");
    if (!made) return std::unexpected(made.error());
    StagingDir stage(*made);
    // A failure after another launcher took the staging directory away is
    // marked, so that the caller can look again rather than fail.
    auto taken = [&](const Error& err) -> Error {
        auto here = lstatPath(stage.path());
        if (here || !here.error().isNotFound()) return err;
        stage.release();
        return Error(err.message(), errStagingTaken);
    };
    if (auto s = setMode(stage.path(), 0700); !s) return std::unexpected(taken(s.error()));
    if (auto s = populate(stage.path()); !s) return std::unexpected(taken(s.error()));

    auto renamed = renameNoReplace(stage.path(), target);
    if (renamed) {
        // The directory is the entry now and stays, even if it fails below.
        stage.release();
        return verify(target);
    }
    // Something appeared at the target after it was chosen: it is judged as
    // it stands and never overwritten. The staging directory goes afterwards.
    if (lstatPath(target)) return verify(target);
    return std::unexpected(taken(renamed.error()));
}

[[nodiscard]] Result<CachedEntry> buildRuntime(const std::string& domain, const std::string& key,
                                 const std::string& target, const BuildManifest& m) {
    return buildCacheEntry(
        domain, key, target, [&m](const std::string& stage) { return populateRuntime(stage, m); },
        [&m](const std::string& dir) { return verifyRuntimeEntry(dir, m); });
}

[[nodiscard]] Result<CachedEntry> buildBundle(const std::string& domain, const std::string& key,
                                const std::string& target, const BuildManifest& m) {
    return buildCacheEntry(
        domain, key, target, [&m](const std::string& stage) { return populateBundle(stage, m); },
        [&m](const std::string& dir) { return verifyBundleEntry(dir, m); });
}

[[nodiscard]] Status populateRuntime(const std::string& stage, const BuildManifest& m) {
    // Pieces are hashed only where the record has them to prove.
    auto node = gunzipToFile(m.runtimeCompressed, stage, m.runtimeFileName, 0700, expectedRuntimeFile(m).size,
                             m.expectedRuntimePieces.empty() ? 0 : m.pieceSize);
    if (!node) return std::unexpected(wrapf("failed to write node runtime: %w", {}, node.error()));
    if (auto s = verifyWrittenFile(node->path, node->checksum, node->pieces, node->size, expectedRuntimeFile(m)); !s) return s;
    // The library path comes from the verification after the rename.
    if (auto libs = extractRuntimeLibs(stage, m); !libs) {
        return std::unexpected(wrapf("failed to write the bundled runtime libraries: %w", {}, libs.error()));
    }
    // The staged library directory holds exactly the table's names right
    // before the rename publishes it.
    auto table = indexLibraryTable(m);
    if (!table) return std::unexpected(table.error());
    if (auto s = verifyEntryNames(stage, "lib", table->names); !s) {
        return std::unexpected(wrapf("failed to write the bundled runtime libraries: %w", {}, s.error()));
    }
    return ok();
}

[[nodiscard]] Status populateBundle(const std::string& stage, const BuildManifest& m) {
    if (m.appTree) {
        if (auto s = extractAppTree(stage, m); !s) {
            return std::unexpected(wrapf("failed to write the app tree: %w", {}, s.error()));
        }
        // Every file is flushed and closed by now. A tree the app can write
        // in would stop matching its table at the app's first write beside
        // its code, and every launch after that would build a copy; so the
        // app meets a read-only install instead, from its first launch on.
        if (auto s = makeTreeReadOnly(stage); !s) {
            return std::unexpected(wrapf("failed to make the app tree read-only: %w", {}, s.error()));
        }
        return ok();
    }
    auto bundle = gunzipToFile(m.bundleCompressed, stage, "bundle.js", 0600, expectedBundleFile(m).size,
                               m.expectedBundlePieces.empty() ? 0 : m.pieceSize);
    if (!bundle) return std::unexpected(wrapf("failed to write javascript bundle: %w", {}, bundle.error()));
    return verifyWrittenFile(bundle->path, bundle->checksum, bundle->pieces, bundle->size, expectedBundleFile(m));
}

[[nodiscard]] Status pruneKeyStaging(const std::string& domain, const std::string& key) {
    auto entries = listDir(domain);
    if (!entries) return std::unexpected(entries.error());
    // Every name of this form is stale: the caller holds the key's lock, and
    // only a holder of that lock creates them. Should a deleted lock file
    // have let a live builder in too, the rename in discardStaging keeps its
    // work or its published entry from being emptied: that builder only
    // finds its staging directory gone and builds again.
    std::string prefix = key + ".staging-";
    std::optional<Error> first;
    for (const std::string& name : *entries) {
        if (!name.starts_with(prefix)) continue;
        if (auto s = discardStaging(domain, key, name); !s && !first) first = s.error();
    }
    if (first) return std::unexpected(*first);
    return ok();
}

}  // namespace wexil
