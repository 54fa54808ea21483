#include "gzip_writer.h"

#include <zlib.h>

#include <limits>

namespace wexil::pack {

namespace {

void putLe32(bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

}  // namespace

packResult<bytes> gzipMember(std::span<const unsigned char> data) {
    // The header is written by hand rather than by zlib's gzip wrapper so
    // that every byte of it is ours to fix: CM 8, no flags, MTIME 0,
    // XFL 2 (best compression), OS 3.
    bytes out = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 2, 3};

    z_stream z{};
    // Negative window bits: a raw deflate stream, no zlib or gzip framing.
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::unexpected("cannot start the deflate compressor");

    std::uint32_t crc = crc32(0, nullptr, 0);
    std::size_t pos = 0;
    unsigned char buf[1 << 16];
    int rc = Z_OK;
    do {
        // zlib counts in uInt; feed large inputs in slices.
        if (z.avail_in == 0 && pos < data.size()) {
            std::size_t n = std::min<std::size_t>(data.size() - pos, std::numeric_limits<uInt>::max() / 2);
            z.next_in = const_cast<unsigned char*>(data.data() + pos);
            z.avail_in = static_cast<uInt>(n);
            crc = crc32(crc, data.data() + pos, static_cast<uInt>(n));
            pos += n;
        }
        z.next_out = buf;
        z.avail_out = sizeof buf;
        rc = deflate(&z, pos == data.size() ? Z_FINISH : Z_NO_FLUSH);
        if (rc == Z_STREAM_ERROR) {
            deflateEnd(&z);
            return std::unexpected("deflate failed");
        }
        out.insert(out.end(), buf, buf + (sizeof buf - z.avail_out));
    } while (rc != Z_STREAM_END);
    deflateEnd(&z);

    putLe32(out, crc);
    putLe32(out, static_cast<std::uint32_t>(data.size()));
    return out;
}

}  // namespace wexil::pack
