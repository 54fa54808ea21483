// gzip streams with a fixed header, so the same input gives the same bytes.
#pragma once

#include "pack.h"

namespace wexil::pack {

// One gzip member (RFC 1952): deflate at the best level, no file name,
// comment or extra field, modification time 0, operating-system byte 3
// (Unix), then the CRC-32 and the length modulo 2^32.
packResult<bytes> gzipMember(std::span<const unsigned char> data);

}  // namespace wexil::pack
