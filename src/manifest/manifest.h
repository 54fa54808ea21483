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

namespace wexil {

// The expectation for one file: the runtime executable, the bundle, or a
// row of the library table.
struct ExpectedLibFile {
    std::string name;
    std::int64_t size = 0;
    std::string checksum;
    std::uint32_t mode = 0;
};

struct BuildManifest {
    std::span<const std::byte> nodeBinaryCompressed;
    std::span<const std::byte> jsappCompressed;
    std::span<const std::byte> runtimeLibsCompressed;

    std::string expectedRuntimeCompressedChecksum;
    std::string expectedBundleCompressedChecksum;
    std::string expectedLibsCompressedChecksum;

    std::string expectedRuntimeChecksum;
    std::string expectedBundleChecksum;
    std::string expectedLibsChecksum;

    std::int64_t expectedNodeSize = 0;
    std::int64_t expectedBundleSize = 0;
    std::int64_t expectedLibsSize = 0;

    std::vector<ExpectedLibFile> expectedLibFiles;
    std::vector<std::string> nodeFlags;

    // The target the launcher was built for, from the payload (which must
    // name the launcher's own): "windows"/"linux" and "amd64".
    std::string targetOs;
    std::string targetArch;
    // The runtime executable's name inside a runtime entry: "node.exe" on
    // Windows, "node" on Linux.
    std::string nodeFileName;
};

// {nodeFileName, expectedNodeSize, expectedRuntimeChecksum, 0700}
ExpectedLibFile expectedNodeFile(const BuildManifest& m);
// {"bundle.js", expectedBundleSize, expectedBundleChecksum, 0600}
ExpectedLibFile expectedBundleFile(const BuildManifest& m);

}  // namespace wexil
