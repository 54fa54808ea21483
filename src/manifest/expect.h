// Checks of a file against its record in the manifest, and the library
// table indexed by name. They read only the record and what the platform
// says about the file; the cache and the payload both prove files with them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/manifest.h"
#include "platform/error.h"
#include "platform/fs.h"

namespace wexil {

// The library table indexed by name, its names in table order. Refuses a
// name that is not a plain file name ("invalid embedded runtime library
// name") or that occurs twice ("duplicate embedded runtime library").
struct LibraryTable {
    std::map<std::string, const ExpectedFile*, std::less<>> byName;
    std::vector<std::string> names;
};
[[nodiscard]] Result<LibraryTable> indexLibraryTable(const BuildManifest& m);

// Proves a just-written file from the digest, pieces and count taken while
// writing: the whole digest and, where the record has pieces, every piece,
// so that no entry stands whose pieces and whole disagree.
[[nodiscard]] Status verifyWrittenFile(const std::string& path, std::string_view checksum,
                                       const std::vector<Sha256Digest>& pieces, std::int64_t size,
                                       const ExpectedFile& expected);
// The refusal of a file whose content matches its record's digest but not
// its pieces: the payload's pieces and whole disagree.
Error pieceError(const std::string& path, std::size_t piece);
[[nodiscard]] Status verifyFileInfo(const std::string& path, const FileInfo& info, const ExpectedFile& expected);

// The refusals of a file whose content or size differs from its record.
Error integrityError(const std::string& path, std::string_view expected, std::string_view actual);
Error sizeError(const std::string& path, std::int64_t expected, std::int64_t got);
// The refusal of a directory that lacks a file of its record or holds one
// more.
Error unexpectedFileSetError(const std::string& dir);

}  // namespace wexil
