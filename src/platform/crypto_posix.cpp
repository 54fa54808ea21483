// SHA-256 through OpenSSL's EVP interface, which picks the CPU's SHA
// extensions when present; random bytes from getrandom(2).
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>

#include "platform/crypto.h"
#include "platform/helpers_posix.h"

namespace wexil {

struct Sha256Hasher::state {
    EVP_MD_CTX* ctx = nullptr;
    // Set when OpenSSL fails, which it does only when out of memory; the
    // digest then comes out all zero, which matches no real digest, so a
    // failure can only make a comparison fail, never pass.
    bool failed = false;
    ~state() { EVP_MD_CTX_free(ctx); }
};

namespace {

// SHA-256 from the library's built-in provider, fetched once for the run.
// The system's OpenSSL configuration is not read: the library is linked
// into the launcher, so a configuration written for the system's own
// OpenSSL need not suit it, and reading it costs every launch several
// milliseconds before the first byte is hashed. Null when it cannot be had.
const EVP_MD* sha256Digest() {
    static const EVP_MD* const md = [] {
        OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
        return EVP_MD_fetch(nullptr, "SHA256", nullptr);
    }();
    return md;
}

}  // namespace

Sha256Hasher::Sha256Hasher() : state_(std::make_unique<state>()) {
    state_->ctx = EVP_MD_CTX_new();
    const EVP_MD* md = sha256Digest();
    if (state_->ctx == nullptr || md == nullptr || EVP_DigestInit_ex(state_->ctx, md, nullptr) != 1) state_->failed = true;
}

Sha256Hasher::~Sha256Hasher() = default;
Sha256Hasher::Sha256Hasher(Sha256Hasher&&) noexcept = default;
Sha256Hasher& Sha256Hasher::operator=(Sha256Hasher&&) noexcept = default;

void Sha256Hasher::update(std::span<const std::byte> data) {
    if (state_->failed || data.empty()) return;
    if (EVP_DigestUpdate(state_->ctx, data.data(), data.size()) != 1) state_->failed = true;
}

std::array<unsigned char, 32> Sha256Hasher::finish() {
    std::array<unsigned char, 32> out{};
    unsigned int len = 0;
    if (state_->failed || EVP_DigestFinal_ex(state_->ctx, out.data(), &len) != 1 || len != out.size()) {
        state_->failed = true;
        out.fill(0);
    }
    return out;
}

[[nodiscard]] Status randomBytes(std::span<std::byte> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(lastError());
        }
        done += static_cast<std::size_t>(n);
    }
    return ok();
}

}  // namespace wexil
