#include "manifest/expect.h"

#include "manifest/names.h"

namespace wexil {

Error integrityError(const std::string& path, std::string_view expected, std::string_view actual) {
    return errorf("security warning: %s failed its integrity check (expected %s, got %s); refusing to execute",
                  {path, expected, actual});
}

Error sizeError(const std::string& path, std::int64_t expected, std::int64_t got) {
    return errorf("security warning: %s failed its size check (expected %d, got %d); refusing to execute",
                  {path, std::to_string(expected), std::to_string(got)});
}

Error unexpectedFileSetError(const std::string& dir) {
    return errorf("security warning: cache entry %s has an unexpected file set; refusing to execute", {dir});
}

// The map's values point into m.expectedLibraryFiles: the manifest must outlive the table, and its
// row vector must not change meanwhile.
[[nodiscard]] Result<LibraryTable> indexLibraryTable(const BuildManifest& m) {
    LibraryTable table;
    for (const ExpectedFile& row : m.expectedLibraryFiles) {
        if (!canonicalFileName(row.name)) {
            return std::unexpected(errorf(
                "security warning: invalid embedded runtime library name %q; refusing to execute", {row.name}));
        }
        if (!table.byName.emplace(row.name, &row).second) {
            return std::unexpected(errorf(
                "security warning: duplicate embedded runtime library %q; refusing to execute", {row.name}));
        }
        table.names.push_back(row.name);
    }
    return table;
}

Error pieceError(const std::string& path, std::size_t piece) {
    return errorf("security warning: %s failed its integrity check (piece %d differs from the payload's, whose "
                  "pieces and whole disagree); refusing to execute",
                  {path, std::to_string(piece + 1)});
}

[[nodiscard]] Status verifyWrittenFile(const std::string& path, std::string_view checksum,
                                       const std::vector<Sha256Digest>& pieces, std::int64_t size,
                                       const ExpectedFile& expected) {
    auto info = lstatPath(path);
    if (!info) return std::unexpected(info.error());
    if (auto s = verifyFileInfo(path, *info, expected); !s) return s;
    if (size != expected.size) return std::unexpected(sizeError(path, expected.size, size));
    if (checksum != expected.checksum) return std::unexpected(integrityError(path, expected.checksum, checksum));
    if (!expected.pieces.empty()) {
        // The writer hashed pieces of this same size; a record's pieces are
        // those of its size (the payload's rule), so the counts agree.
        for (std::size_t k = 0; k < expected.pieces.size(); ++k) {
            if (k >= pieces.size() || pieces[k] != expected.pieces[k]) return std::unexpected(pieceError(path, k));
        }
    }
    return ok();
}

[[nodiscard]] Status verifyFileInfo(const std::string& path, const FileInfo& info, const ExpectedFile& expected) {
    if (!info.isRegular()) {
        return std::unexpected(
            errorf("security warning: %s is not a regular file; refusing to execute", {path}));
    }
    if (info.size != expected.size) return std::unexpected(sizeError(path, expected.size, info.size));
    return ok();
}

}  // namespace wexil
