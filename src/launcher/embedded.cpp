#include "launcher/embedded.h"

#include "platform/crypto.h"

namespace wexil {

[[nodiscard]] Status verifyEmbeddedArchives(const BuildManifest& m) {
    struct Check {
        const char* name;
        std::span<const std::byte> blob;
        const std::string& expected;
    };
    const Check checks[] = {
        {"node runtime archive", m.runtimeCompressed, m.expectedRuntimeCompressedChecksum},
        {"javascript bundle archive", m.bundleCompressed, m.expectedBundleCompressedChecksum},
        {"runtime libraries archive", m.librariesCompressed, m.expectedLibrariesCompressedChecksum},
    };
    for (const Check& c : checks) {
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
