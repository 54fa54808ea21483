// The program's own image: the target it was built for and the payload a
// packer added to it (docs/payload-format.md says where each target keeps
// it).
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "platform/error.h"

namespace wexil {

// The result of ownPayload() for an image that carries no payload. Test
// with err.is(errNoPayload).
extern const Error errNoPayload;

// The target this program was built for: "linux-amd64", "linux-arm64" or
// "windows-amd64".
std::string_view ownTarget();

// The payload's bytes, read-only and valid until the process ends; the
// bytes are not checked here beyond their place in the image.
//
// Windows: the RT_RCDATA resource "WEXIL" (language neutral) of the
// program's own module, mapped by the loader; none: errNoPayload.
// Linux: the range named by the 24-byte trailer that ends /proc/self/exe,
// mapped read-only and privately. A file too short for a trailer or whose
// last 8 bytes are not "WEXILEND": errNoPayload. A trailer whose range is
// not page-aligned or does not end exactly at the trailer: an error naming
// that rule. Failures of the system calls: their error, wrapped with the
// operation and the path (and, when /proc is missing, saying so), so the
// platform code stays in the chain.
[[nodiscard]] Result<std::span<const std::byte>> ownPayload();

}  // namespace wexil
