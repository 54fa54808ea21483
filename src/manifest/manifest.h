// The build manifest: everything that differs between two launchers.
//
// A launcher reads it from the payload the packer added to its image
// (payload_format.h), the three gzip blobs left in place. Code that uses the
// manifest takes it as a parameter, so tests can hand it others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/crypto.h"

namespace wexil {

// The expectation for one file: the runtime executable, the bundle, or a
// row of the library or app table (for an app file, `name` is its path,
// components joined by '/').
// `pieces`, when not empty, are the SHA-256 digests of its successive
// `pieceSize` bytes (the last piece shorter), consistent with `checksum`:
// a check may prove the file through them, piece by piece on many threads.
struct ExpectedFile {
    std::string name;
    std::int64_t size = 0;
    std::string checksum;
    std::uint32_t mode = 0;
    std::vector<Sha256Digest> pieces{};
    std::uint64_t pieceSize = 0;
};

struct BuildManifest {
    std::span<const std::byte> runtimeCompressed;
    std::span<const std::byte> bundleCompressed;
    std::span<const std::byte> librariesCompressed;

    std::string expectedRuntimeCompressedChecksum;
    std::string expectedBundleCompressedChecksum;
    std::string expectedLibrariesCompressedChecksum;

    std::string expectedRuntimeChecksum;
    std::string expectedBundleChecksum;
    std::string expectedLibrariesChecksum;

    std::int64_t expectedRuntimeSize = 0;
    std::int64_t expectedBundleSize = 0;
    std::int64_t expectedLibrariesSize = 0;

    // The size of a piece (payload version 2), and the piece digests of the
    // three blobs as stored and of the bytes they inflate to; a list is
    // empty where its bytes are proven whole (ExpectedFile::pieces).
    std::uint64_t pieceSize = 0;
    std::vector<Sha256Digest> runtimeCompressedPieces;
    std::vector<Sha256Digest> bundleCompressedPieces;
    std::vector<Sha256Digest> librariesCompressedPieces;
    std::vector<Sha256Digest> expectedRuntimePieces;
    std::vector<Sha256Digest> expectedBundlePieces;
    std::vector<Sha256Digest> expectedLibrariesPieces;

    std::vector<ExpectedFile> expectedLibraryFiles;
    std::vector<std::string> runtimeOptions;

    // An app tree (payload flags bit 0) in place of the one bundle.js: the
    // bundle blob is then the tree's tar archive, `appEntry` the path of the
    // file the runtime runs, and `expectedAppFiles` the tree's files in
    // table order (which is also the archive's order).
    bool appTree = false;
    std::string appEntry;
    std::vector<ExpectedFile> expectedAppFiles;

    // The target the launcher was built for, from the payload (which must
    // name the launcher's own): "windows"/"linux" and "amd64"/"arm64".
    std::string targetOs;
    std::string targetArch;
    // The runtime executable's name inside a runtime entry: "node.exe" on
    // Windows, "node" on Linux.
    std::string runtimeFileName;
};

// {runtimeFileName, expectedRuntimeSize, expectedRuntimeChecksum, 0700},
// with the runtime's pieces
ExpectedFile expectedRuntimeFile(const BuildManifest& m);
// {"bundle.js", expectedBundleSize, expectedBundleChecksum, 0600}, with
// the bundle's pieces
ExpectedFile expectedBundleFile(const BuildManifest& m);

}  // namespace wexil
