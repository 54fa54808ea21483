// The payload a packer adds to a prebuilt launcher, read into the build
// manifest. The format is described in docs/payload-format.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "manifest/manifest.h"
#include "platform/error.h"

namespace wexil {

// Fixed values of the format, shared by the reader and the tests' writer.
inline constexpr std::string_view payloadMagic = "WEXILPAY";
inline constexpr std::uint32_t payloadVersion = 2;
// The bounds of the table's pieceSize, a power of two.
inline constexpr std::uint64_t payloadMinPieceSize = 1 << 16;
inline constexpr std::uint64_t payloadMaxPieceSize = 1 << 30;
inline constexpr std::size_t payloadHeaderSize = 32;
inline constexpr std::size_t payloadBlobAlignment = 16;
inline constexpr std::uint32_t payloadMaxString = 4096;
inline constexpr std::uint32_t payloadMaxLibraries = 65536;
inline constexpr std::uint32_t payloadMaxFlags = 1024;
inline constexpr std::uint32_t payloadMaxAppFiles = 1048576;
// The header's flags: bit 0, an app tree; any other bit is refused.
inline constexpr std::uint32_t payloadFlagAppTree = 1;

// Reads `payload` (exactly the payload's bytes) into a manifest whose blob
// spans point into `payload`, which must outlive it. `ownTarget` is the
// launcher's own target ("linux-amd64", "linux-arm64", "windows-amd64"); a payload for
// another one is refused. Every length and offset is checked before it is
// used; nothing past the end of `payload` is read. On any broken rule the
// error's text names it, e.g. "unsupported version 1" or "library 3: name
// \"a/b\" is not a plain file name"; it never wraps a cause. Digests are
// checked for their form only (the blobs are not hashed here), and the
// library table for the names' form only (duplicates are the table
// index's concern). An app table is checked whole: every path's form, no
// path twice or a folder of another, the Windows names and case for a
// windows-amd64 target (layOutAppTree), and the entry one of its paths.
[[nodiscard]] Result<BuildManifest> readPayload(std::span<const std::byte> payload, std::string_view ownTarget);

}  // namespace wexil
