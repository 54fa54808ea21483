// Turning the compressed payload into files inside a staging directory.
// Every file is created exclusively, so nothing already at a name is ever
// overwritten or followed, and is proven against the manifest while written.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "manifest/manifest.h"
#include "platform/error.h"

namespace wexil {

struct WrittenFile {
    std::string path;      // dir joined with the file name
    std::string checksum;  // SHA-256 of the bytes written, lowercase hex
    std::int64_t size = 0; // bytes written
    std::vector<Sha256Digest> pieces;  // of the bytes written (PieceHasher)
};

// Inflates one gzip blob into the new file `dir`/`filename` through a fixed
// buffer, hashing it whole and in pieces of `pieceSize` while writing; the file is flushed, closed and then given
// `perm`. A damaged stream removes the partial file; decompressor and file
// system errors come back unchanged. `size` is the size the file's record
// declares: a stream that goes past it stops there, the partial file is
// removed and the error is the size refusal (sizeError) counting size + 1.
[[nodiscard]] Result<WrittenFile> gunzipToFile(std::span<const std::byte> data, const std::string& dir,
                                 const std::string& filename, std::uint32_t perm, std::int64_t size,
                                 std::uint64_t pieceSize);

// Inflates the library archive into memory, proves its digest and size,
// creates `dir`/lib (0700) and unpacks exactly the table's files into it.
// Returns the library directory when the table has rows, otherwise "".
[[nodiscard]] Result<std::string> extractRuntimeLibs(const std::string& dir, const BuildManifest& m);

// Inflates the app tree's archive (the bundle blob of a manifest with
// appTree) into `dir`, which must be empty, streaming: the archive is read
// as it is inflated, on a thread of its own, never held whole. Each member
// is written exclusively (mode 0700, its folders made 0700 as its path
// needs them), hashed whole and in pieces while written and proven
// against its row (digest and pieces), the rows
// in table order; the row's size bounds what is written. Refused: a member
// that is not a regular file or folder (links), a path not in the table,
// one twice or out of order, a row without a member, and an archive whose
// digest or size is not the manifest's (the size bound stops the inflating
// one byte past it). Folder members are skipped. The files are written
// first, then made durable together (flushWrittenFiles), then each given
// its mode 0700; a failed flush fails the extraction. What was written
// stays for the caller to remove.
[[nodiscard]] Status extractAppTree(const std::string& dir, const BuildManifest& m);

}  // namespace wexil
