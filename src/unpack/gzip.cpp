#include "unpack/gzip.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <string>

#include <zlib.h>

namespace wexil {

namespace {

Error gzipError(std::string_view what) { return errorf("gzip: %s", {what}); }

Error truncated() { return gzipError("truncated stream"); }

}  // namespace

struct GzipReader::state {
    z_stream z{};
    gz_header header{};
    std::span<const std::byte> data;
    std::size_t pos = 0;      // bytes of `data` handed to zlib so far
    bool initialised = false;
    bool finished = false;    // the last member's trailer has been read
    // Damage found by the call that also inflated the bytes before it: those
    // bytes are handed out first and the error on the next read, so what a
    // caller sees does not depend on its buffer size.
    std::optional<Error> pending;

    ~state() {
        if (initialised) inflateEnd(&z);
    }

    // Gives zlib the next slice of input; avail_in is 32 bits wide, so a
    // huge blob goes in pieces.
    void feed() {
        if (z.avail_in != 0) return;
        std::size_t chunk = std::min<std::size_t>(data.size() - pos, UINT_MAX / 2);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(data.data() + pos));
        z.avail_in = static_cast<uInt>(chunk);
        pos += chunk;
    }

    bool inputLeft() const { return z.avail_in != 0 || pos < data.size(); }

    Error zlibError(int rc) const {
        if (rc == Z_MEM_ERROR) return gzipError("out of memory");
        if (z.msg != nullptr) return gzipError(z.msg);
        return gzipError("invalid data");
    }
};

GzipReader::GzipReader(std::unique_ptr<state> s) : state_(std::move(s)) {}
GzipReader::GzipReader(GzipReader&&) noexcept = default;
GzipReader& GzipReader::operator=(GzipReader&&) noexcept = default;
GzipReader::~GzipReader() = default;

void GzipReader::close() { state_.reset(); }

[[nodiscard]] Result<GzipReader> GzipReader::open(std::span<const std::byte> data) {
    auto s = std::make_unique<state>();
    s->data = data;
    // 16 + MAX_WBITS: gzip wrapping only (no zlib or raw streams).
    if (inflateInit2(&s->z, 16 + MAX_WBITS) != Z_OK) return std::unexpected(gzipError("cannot start decompressor"));
    s->initialised = true;
    if (inflateGetHeader(&s->z, &s->header) != Z_OK) return std::unexpected(gzipError("cannot start decompressor"));

    // Z_BLOCK stops right after the header, before any data is produced, so
    // a bad header is found now without output space.
    Bytef none = 0;
    while (s->header.done == 0) {
        s->feed();
        if (s->z.avail_in == 0) return std::unexpected(truncated());
        s->z.next_out = &none;
        s->z.avail_out = 0;
        int rc = inflate(&s->z, Z_BLOCK);
        if (rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR || rc == Z_NEED_DICT) {
            return std::unexpected(rc == Z_DATA_ERROR ? gzipError("invalid header") : s->zlibError(rc));
        }
    }
    if (s->header.done != 1) return std::unexpected(gzipError("invalid header"));
    return GzipReader(std::move(s));
}

[[nodiscard]] Result<std::size_t> GzipReader::read(std::span<std::byte> buf) {
    if (!state_) return std::unexpected(gzipError("reader is closed"));
    state& s = *state_;
    if (s.pending) return std::unexpected(*s.pending);
    if (buf.empty() || s.finished) return std::size_t{0};
    s.z.next_out = reinterpret_cast<Bytef*>(buf.data());
    s.z.avail_out = static_cast<uInt>(std::min<std::size_t>(buf.size(), UINT_MAX / 2));
    uInt capacity = s.z.avail_out;
    while (s.z.avail_out == capacity) {
        s.feed();
        int rc = inflate(&s.z, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
            // Input left after a member's trailer is the next member; it must
            // be gzip again (a fresh header is parsed after the reset).
            if (!s.inputLeft()) {
                s.finished = true;
                break;
            }
            if (inflateReset(&s.z) != Z_OK) return std::unexpected(gzipError("cannot restart decompressor"));
            continue;
        }
        if (rc == Z_BUF_ERROR) {
            // No progress possible: with output room left, the input ran out.
            if (!s.inputLeft()) return std::unexpected(truncated());
            continue;
        }
        if (rc != Z_OK) {
            if (s.z.avail_out == capacity) return std::unexpected(s.zlibError(rc));
            s.pending = s.zlibError(rc);
            break;
        }
        if (s.z.avail_out == capacity && !s.inputLeft()) {
            // zlib consumed the rest of the input without producing output
            // and without reaching the end of the member.
            return std::unexpected(truncated());
        }
    }
    return static_cast<std::size_t>(capacity - s.z.avail_out);
}

}  // namespace wexil
