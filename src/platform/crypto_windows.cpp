// SHA-256 and random bytes from BCrypt (Windows' CNG).
#include <windows.h>
#include <bcrypt.h>

#include <cstdio>
#include <vector>

#include "platform/crypto.h"

namespace wexil {

namespace {

// The SHA-256 provider, opened once for the whole run (opening it is by far
// the costliest step of a hash). Null when the system cannot provide it.
BCRYPT_ALG_HANDLE sha256Provider() {
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE h = nullptr;
        if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return BCRYPT_ALG_HANDLE{};
        return h;
    }();
    return provider;
}

}  // namespace

struct Sha256Hasher::state {
    BCRYPT_HASH_HANDLE hash = nullptr;
    std::vector<unsigned char> object;  // the hash object's memory, owned by us
    // Set when BCrypt fails (out of memory). The digest then comes out all
    // zero, which matches no real digest: a failure can only make a
    // comparison fail, never pass.
    bool failed = false;
    ~state() {
        if (hash != nullptr) ::BCryptDestroyHash(hash);
    }
};

Sha256Hasher::Sha256Hasher() : state_(std::make_unique<state>()) {
    BCRYPT_ALG_HANDLE alg = sha256Provider();
    DWORD objectLength = 0;
    ULONG got = 0;
    if (alg == nullptr ||
        !BCRYPT_SUCCESS(::BCryptGetProperty(alg, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectLength),
                                            sizeof objectLength, &got, 0))) {
        state_->failed = true;
        return;
    }
    state_->object.resize(objectLength);
    if (!BCRYPT_SUCCESS(::BCryptCreateHash(alg, &state_->hash, state_->object.data(), objectLength, nullptr, 0, 0))) {
        state_->hash = nullptr;
        state_->failed = true;
    }
}

Sha256Hasher::~Sha256Hasher() = default;
Sha256Hasher::Sha256Hasher(Sha256Hasher&&) noexcept = default;
Sha256Hasher& Sha256Hasher::operator=(Sha256Hasher&&) noexcept = default;

void Sha256Hasher::update(std::span<const std::byte> data) {
    // BCryptHashData takes a 32-bit length.
    constexpr std::size_t chunk = 1u << 30;
    while (!state_->failed && !data.empty()) {
        std::size_t n = data.size() < chunk ? data.size() : chunk;
        auto* p = reinterpret_cast<PUCHAR>(const_cast<std::byte*>(data.data()));
        if (!BCRYPT_SUCCESS(::BCryptHashData(state_->hash, p, static_cast<ULONG>(n), 0))) state_->failed = true;
        data = data.subspan(n);
    }
}

std::array<unsigned char, 32> Sha256Hasher::finish() {
    std::array<unsigned char, 32> out{};
    if (state_->failed || !BCRYPT_SUCCESS(::BCryptFinishHash(state_->hash, out.data(), out.size(), 0))) {
        state_->failed = true;
        out.fill(0);
    }
    return out;
}

[[nodiscard]] Status randomBytes(std::span<std::byte> out) {
    constexpr std::size_t chunk = 1u << 30;
    while (!out.empty()) {
        std::size_t n = out.size() < chunk ? out.size() : chunk;
        NTSTATUS st = ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()), static_cast<ULONG>(n),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (!BCRYPT_SUCCESS(st)) {
            // An NTSTATUS is no Win32 code; say what it was in our own words.
            char buf[64];
            std::snprintf(buf, sizeof buf, "BCryptGenRandom failed with status 0x%08lx", static_cast<unsigned long>(st));
            return std::unexpected(Error(buf));
        }
        out = out.subspan(n);
    }
    return ok();
}

}  // namespace wexil
