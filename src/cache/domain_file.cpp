// Files of the launcher's own directly in the bundle domain, beside the app
// folders: the runtime reads them there, so each is what this launcher
// writes, checked on every launch and written afresh when it is not.
#include <array>
#include <span>

#include "cache/cache.h"
#include "cache/internal.h"
#include "platform/crypto.h"
#include "platform/safe_open.h"

namespace wexil {

namespace {

constexpr std::string_view partialMarker = ".partial-";

// Whether the open file holds exactly `content`.
Result<bool> holds(File& file, std::string_view content) {
    auto info = file.stat();
    if (!info) return std::unexpected(info.error());
    if (info->size != static_cast<std::int64_t>(content.size())) return false;
    // One byte more than the content, to see a file that grew meanwhile.
    std::string read(content.size() + 1, '\0');
    std::size_t have = 0;
    while (have < read.size()) {
        auto n = file.read(std::as_writable_bytes(std::span(read).subspan(have)));
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        have += *n;
    }
    return std::string_view(read).substr(0, have) == content;
}

// Writes `content` under a name of its own, flushes it, then renames it into
// place without replacing anything, so that no launcher ever reads a file
// half written. Another launcher's file that got there first is as good.
Status writeNew(const std::string& dir, std::string_view name, const std::string& path,
                std::string_view content) {
    std::array<unsigned char, 8> raw{};
    if (auto r = randomBytes(std::as_writable_bytes(std::span(raw))); !r) return r;
    const std::string temp = joinPath({dir, std::string(name) + std::string(partialMarker) + hexEncode(raw)});
    auto file = createExclusive(temp, 0600);
    if (!file) return std::unexpected(file.error());
    Status written = file->writeAll(std::as_bytes(std::span(content)));
    if (written) written = file->sync();
    if (Status closed = file->close(); written && !closed) written = closed;
    if (!written) {
        (void)removeFile(temp);
        return written;
    }
    Status moved = renameNoReplace(temp, path);
    if (moved) return ok();
    (void)removeFile(temp);
    // Another launcher's file got there first, or a launcher's sweep took
    // this one for a dead writer's: either way the next round looks again.
    return moved.error().isExists() || moved.error().isNotFound() ? ok() : moved;
}

// Moves aside whatever stands at `path` that is not the launcher's file: a
// file with other bytes, or a link (removed as itself, never followed). A
// folder is left alone, and the launch fails on it.
Status clear(const std::string& path, const Error& why) {
    auto info = lstatPath(path);
    if (!info) return info.error().isNotFound() ? ok() : Status(std::unexpected(info.error()));
    if (info->isDir() && !info->isSymlink()) return std::unexpected(why);
    if (auto s = removeFile(path); !s && !s.error().isNotFound()) return s;
    return ok();
}

}  // namespace

bool isPartialDomainFile(std::string_view name) {
    const std::size_t at = name.rfind(partialMarker);
    return at != std::string_view::npos && at > 0 && isLowerHex(name.substr(at + partialMarker.size()), 16);
}

[[nodiscard]] Result<DomainFile> ensureDomainFile(const Cache& cache, std::string_view name,
                                                  std::string_view content) {
    const std::string dir = joinPath({cache.root, bundleDomainName});
    const std::string path = joinPath({dir, name});
    auto failed = [&](const Error& cause) {
        return std::unexpected(wrapf("failed to prepare the cache file %s: %w", {path}, cause));
    };
    // Each round either finds the file right or changes what stands there;
    // only a rival that keeps replacing it outlasts them all.
    for (int round = 0; round < 4; ++round) {
        auto file = openRegularFile(path);
        if (file) {
            auto same = holds(*file, content);
            if (!same) return failed(same.error());
            if (*same) {
                DomainFile found{path, {}};
                // Where an open file cannot be replaced, the verified one is
                // kept open until the child has started.
                if (openedFilesStayPut) found.held = std::move(*file);
                return found;
            }
            (void)file->close();
            if (auto s = clear(path, errorf("it holds other bytes")); !s) return failed(s.error());
        } else if (!file.error().isNotFound()) {
            if (auto s = clear(path, file.error()); !s) return failed(s.error());
        }
        if (auto s = writeNew(dir, name, path, content); !s) return failed(s.error());
    }
    return failed(errorf("it keeps changing"));
}

}  // namespace wexil
