/*
 * Renders bytes and SHA-256 digests as lower-case hexadecimal and checks text for that form, using
 * the hasher each platform implements.
 */
#include "platform/crypto.h"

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
    // When hashing fails, finish() returns 32 zero bytes, so the text is 64 zeros, which
    // isLowerHex still accepts as well formed.
    auto digest = finish();
    return hexEncode(digest);
}

}  // namespace wexil
