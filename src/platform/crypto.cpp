/*
 * Portable hashing helpers built on Sha256Hasher, whose constructor, update and finish are defined
 * per platform. PieceHasher feeds the same bytes to two hashers, one for the whole stream and one
 * restarted at each piece boundary, so its two finishing calls work in either order.
 */
#include "platform/crypto.h"

#include <algorithm>

namespace wexil {

std::string hexEncode(std::span<const unsigned char> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

bool isLowerHex(std::string_view value, std::size_t length) {
    if (value.size() != length) return false;
    for (char c : value) {
        bool digit = c >= '0' && c <= '9';
        bool lower = c >= 'a' && c <= 'f';
        if (!digit && !lower) return false;
    }
    return true;
}

std::string sha256Sum(std::span<const std::byte> data) {
    Sha256Hasher hasher;
    hasher.update(data);
    return hasher.hexDigest();
}

std::string Sha256Hasher::hexDigest() {
    auto digest = finish();
    return hexEncode(digest);
}

PieceHasher::PieceHasher(std::uint64_t pieceSize) : pieceSize_(pieceSize) {}

void PieceHasher::update(std::span<const std::byte> data) {
    whole_.update(data);
    total_ += data.size();
    while (pieceSize_ != 0 && !data.empty()) {
        // A full piece is closed only once more bytes arrive, so the last one is still open for
        // finishPieces: with pieces of 4, byte 5 closes the first and 8 bytes give two, not an
        // empty third.
        if (inPiece_ == pieceSize_) {
            pieces_.push_back(piece_.finish());
            piece_ = Sha256Hasher();
            inPiece_ = 0;
        }
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), pieceSize_ - inPiece_));
        piece_.update(data.first(n));
        inPiece_ += n;
        data = data.subspan(n);
    }
}

std::string PieceHasher::hexDigest() { return whole_.hexDigest(); }

std::vector<Sha256Digest> PieceHasher::finishPieces() {
    if (pieceSize_ == 0 || total_ <= pieceSize_) return {};
    pieces_.push_back(piece_.finish());
    return std::move(pieces_);
}

std::uint64_t pieceCount(std::uint64_t size, std::uint64_t pieceSize) {
    // Rounds up without adding to size, which could overflow: 10 by 4 gives 2 + 1.
    return pieceSize == 0 || size <= pieceSize ? 0 : size / pieceSize + (size % pieceSize != 0 ? 1 : 0);
}

}  // namespace wexil
