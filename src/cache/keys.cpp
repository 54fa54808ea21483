// Cache keys: digests of framed manifest values, so that a key changes
// whenever what its entry must hold changes, and never otherwise.
#include "cache/internal.h"

#include <algorithm>

#include "platform/crypto.h"

namespace wexil {

std::string cacheKey(const std::vector<std::string>& parts) {
    Sha256Hasher hash;
    for (const std::string& part : parts) {
        // The length prefix makes the framing unambiguous: no two different
        // lists of parts give the same bytes.
        std::string head = std::to_string(part.size()) + ":";
        hash.update(std::as_bytes(std::span(head)));
        hash.update(std::as_bytes(std::span(part)));
        hash.update(std::as_bytes(std::span("|", 1)));
    }
    return hash.hexDigest();
}

std::string runtimeKey(const BuildManifest& m) {
    return cacheKey({"wexil-runtime-v1", "runtime", m.targetOs, m.targetArch, m.expectedRuntimeChecksum,
                     libsManifestChecksum(m)});
}

std::string bundleKey(const BuildManifest& m) {
    if (m.appTree) return cacheKey({"wexil-runtime-v1", "tree", appTreeChecksum(m)});
    return cacheKey({"wexil-runtime-v1", "bundle", m.expectedBundleChecksum});
}

namespace {

// The key of a table of files, independent of its row order.
std::string tableChecksum(std::string_view version, std::vector<ExpectedFile> files) {
    // std::string compares bytes as unsigned values, a prefix first.
    std::stable_sort(files.begin(), files.end(),
                     [](const ExpectedFile& a, const ExpectedFile& b) { return a.name < b.name; });
    std::vector<std::string> parts{std::string(version)};
    for (const ExpectedFile& file : files) {
        parts.push_back(file.name);
        parts.push_back(std::to_string(file.size));
        parts.push_back(file.checksum);
        parts.push_back(std::to_string(file.mode));
    }
    return cacheKey(parts);
}

}  // namespace

std::string appTreeChecksum(const BuildManifest& m) { return tableChecksum("app-tree-v1", m.expectedAppFiles); }

std::string libsManifestChecksum(const BuildManifest& m) {
    return tableChecksum("libs-manifest-v1", m.expectedLibraryFiles);
}

}  // namespace wexil
