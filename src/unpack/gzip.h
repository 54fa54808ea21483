// A streaming gzip (RFC 1952) decompressor over bytes in memory.
//
// Several concatenated members read as one stream. Each member's CRC-32 and
// length trailer is checked; input that ends inside a member is an error.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include "platform/error.h"

namespace wexil {

class GzipReader {
public:
    // Reads and checks the first member's header before returning, so a blob
    // that is not gzip fails here, before anything else happens.
    [[nodiscard]] static Result<GzipReader> open(std::span<const std::byte> data);

    GzipReader(GzipReader&&) noexcept;
    GzipReader& operator=(GzipReader&&) noexcept;
    ~GzipReader();

    // Inflates into `buf`; returns the count written, 0 only at the end of
    // the last member. Errors: "gzip: truncated stream", "gzip: invalid
    // header", "gzip: " + the decompressor's own words for damaged data
    // ("incorrect data check" for a CRC-32 mismatch, "incorrect length
    // check" for a length mismatch).
    [[nodiscard]] Result<std::size_t> read(std::span<std::byte> buf);

    // Releases the decompressor; reads afterwards fail. Also done by the
    // destructor.
    void close();

private:
    struct state;
    explicit GzipReader(std::unique_ptr<state> s);
    std::unique_ptr<state> state_;
};

}  // namespace wexil
