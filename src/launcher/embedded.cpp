#include "launcher/embedded.h"

#include <optional>
#include <vector>

#include "platform/crypto.h"
#include "platform/thread.h"

namespace wexil {

[[nodiscard]] Status verifyEmbeddedArchives(const BuildManifest& m) {
    struct Check {
        const char* name;
        std::span<const std::byte> blob;
        const std::string& expected;
        const std::vector<Sha256Digest>& pieces;
    };
    const Check checks[] = {
        {"node runtime archive", m.runtimeCompressed, m.expectedRuntimeCompressedChecksum, m.runtimeCompressedPieces},
        {"javascript bundle archive", m.bundleCompressed, m.expectedBundleCompressedChecksum, m.bundleCompressedPieces},
        {"runtime libraries archive", m.librariesCompressed, m.expectedLibrariesCompressedChecksum,
         m.librariesCompressedPieces},
    };
    // One task per piece of every blob with pieces, and one for each blob
    // proven whole, all spread over the usable cores.
    struct Task {
        std::size_t check;
        std::size_t piece;  // the piece, for a blob with pieces
    };
    std::vector<Task> tasks;
    for (std::size_t c = 0; c < std::size(checks); ++c) {
        const std::size_t count = checks[c].pieces.empty() ? 1 : checks[c].pieces.size();
        for (std::size_t k = 0; k < count; ++k) tasks.push_back({c, k});
    }
    auto piece = [&](const Check& c, std::size_t k) {
        const std::size_t at = static_cast<std::size_t>(k * m.pieceSize);
        Sha256Hasher hasher;
        hasher.update(c.blob.subspan(at, std::min<std::size_t>(static_cast<std::size_t>(m.pieceSize), c.blob.size() - at)));
        return hasher.finish() == c.pieces[k];
    };
    const bool proven = forEachParallel(tasks.size(), usableCores(), [&](std::size_t t) {
        const Check& c = checks[tasks[t].check];
        // Exact comparison: a digest in another letter case is a mismatch.
        return c.pieces.empty() ? sha256Sum(c.blob) == c.expected : piece(c, tasks[t].piece);
    });
    if (proven) return ok();
    // The first failing blob in order is the one named, with its whole
    // digest; the tasks stopped at the first failure, so each is looked at
    // again here.
    for (const Check& c : checks) {
        std::string got = sha256Sum(c.blob);
        bool good = got == c.expected;
        for (std::size_t k = 0; good && k < c.pieces.size(); ++k) good = piece(c, k);
        if (good) continue;
        return std::unexpected(errorf(
            "security warning: the embedded %s failed its integrity check (expected %s, got %s); "
            "refusing to execute",
            {c.name, c.expected, got}));
    }
    return ok();
}

}  // namespace wexil
