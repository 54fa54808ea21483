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

std::string Sha256Hasher::hexDigest() {
    auto digest = finish();
    return hexEncode(digest);
}

}  // namespace wexil
