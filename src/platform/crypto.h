// SHA-256 and the operating system's random source.
//
// SHA-256 comes from OpenSSL's libcrypto on Linux (SHA-NI where the CPU has
// it) and from BCrypt on Windows. Random bytes come from getrandom(2) and
// BCryptGenRandom.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace wexil {

class Sha256Hasher {
public:
    Sha256Hasher();
    ~Sha256Hasher();
    Sha256Hasher(Sha256Hasher&&) noexcept;
    Sha256Hasher& operator=(Sha256Hasher&&) noexcept;

    void update(std::span<const std::byte> data);
    // Finishes the hash; the hasher may not be used afterwards.
    std::array<unsigned char, 32> finish();
    // finish() as 64 lower-case hexadecimal characters.
    std::string hexDigest();

private:
    struct state;
    std::unique_ptr<state> state_;
};

using Sha256Digest = std::array<unsigned char, 32>;

// SHA-256 of a stream as a whole and of each `pieceSize` bytes of it (the
// last piece shorter), from one pass over the bytes. Pieces are kept only
// for a stream longer than one piece: a shorter one is proven whole, as is
// every stream with a pieceSize of 0.
class PieceHasher {
public:
    explicit PieceHasher(std::uint64_t pieceSize);
    void update(std::span<const std::byte> data);
    // Finishes both; the hasher may not be used afterwards.
    std::string hexDigest();
    std::vector<Sha256Digest> finishPieces();

private:
    std::uint64_t pieceSize_;
    std::uint64_t inPiece_ = 0;
    std::uint64_t total_ = 0;
    Sha256Hasher whole_;
    Sha256Hasher piece_;
    std::vector<Sha256Digest> pieces_;
};

// The pieces a stream of `size` bytes has: none up to one piece (or with a
// pieceSize of 0), then ceil(size / pieceSize).
std::uint64_t pieceCount(std::uint64_t size, std::uint64_t pieceSize);

// SHA-256 of `data` as 64 lower-case hexadecimal characters, two per byte,
// high nibble first.
std::string sha256Sum(std::span<const std::byte> data);

// Lower-case hexadecimal, high nibble first.
std::string hexEncode(std::span<const unsigned char> bytes);

// True when `value` is exactly `length` bytes, each from "0123456789abcdef":
// the form of a digest, a key and a recovery suffix.
bool isLowerHex(std::string_view value, std::size_t length);

// Fills `out` from the system's cryptographic random source.
[[nodiscard]] Status randomBytes(std::span<std::byte> out);

}  // namespace wexil
