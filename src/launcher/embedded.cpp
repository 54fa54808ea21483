#include "launcher/embedded.h"

#include "platform/crypto.h"

namespace wexil {

std::string sha256Sum(std::span<const std::byte> data) {
    sha256Hasher hasher;
    hasher.update(data);
    return hasher.hexDigest();
}

Status verifyEmbeddedArchives(const buildManifest& m) {
    struct check {
        const char* name;
        std::span<const std::byte> blob;
        const std::string& expected;
    };
    const check checks[] = {
        {"node runtime archive", m.nodeBinaryCompressed, m.expectedRuntimeCompressedChecksum},
        {"javascript bundle archive", m.jsappCompressed, m.expectedBundleCompressedChecksum},
        {"runtime libraries archive", m.runtimeLibsCompressed, m.expectedLibsCompressedChecksum},
    };
    for (const check& c : checks) {
        // Exact comparison: a digest in another letter case is a mismatch.
        std::string got = sha256Sum(c.blob);
        if (got != c.expected)
            return std::unexpected(errorf(
                "security warning: the embedded %s failed its integrity check (expected %s, got %s); "
                "refusing to execute",
                {c.name, c.expected, got}));
    }
    return ok();
}

}  // namespace wexil
