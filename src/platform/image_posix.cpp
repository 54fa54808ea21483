// The payload appended to the executable, mapped from /proc/self/exe. The
// kernel refuses to open a running executable for writing (ETXTBSY), so the
// mapped bytes cannot change while the launcher runs.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/helpers_posix.h"
#include "platform/image.h"

namespace wexil {

namespace {

constexpr const char* selfExe = "/proc/self/exe";
constexpr std::string_view trailerMagic = "WEXILEND";
constexpr std::uint64_t trailerSize = 24;
constexpr std::uint64_t payloadPageSize = 4096;

std::uint64_t le64(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
};

}  // namespace

[[nodiscard]] Result<std::span<const std::byte>> ownPayload() {
    int fd = ::open(selfExe, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Error cause = pathError("open", selfExe, lastError());
        // The link names even a deleted executable: only a missing /proc
        // makes it not found.
        if (cause.isNotFound()) return std::unexpected(wrapf("%w; /proc is not mounted here", {}, cause));
        return std::unexpected(cause);
    }
    FdCloser closer{fd};

    struct stat st;
    if (::fstat(fd, &st) != 0) return std::unexpected(pathError("stat", selfExe, lastError()));
    const auto fileSize = static_cast<std::uint64_t>(st.st_size);
    if (fileSize < trailerSize) return std::unexpected(errNoPayload);

    unsigned char trailer[trailerSize];
    std::size_t got = 0;
    while (got < trailerSize) {
        ssize_t n = ::pread(fd, trailer + got, trailerSize - got, static_cast<off_t>(fileSize - trailerSize + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(pathError("read", selfExe, lastError()));
        if (n == 0) return std::unexpected(errorf("the executable shrank while its trailer was read"));
        got += static_cast<std::size_t>(n);
    }
    if (std::string_view(reinterpret_cast<const char*>(trailer + 16), trailerMagic.size()) != trailerMagic) {
        return std::unexpected(errNoPayload);
    }
    const std::uint64_t offset = le64(trailer);
    const std::uint64_t size = le64(trailer + 8);
    const std::uint64_t before = fileSize - trailerSize;
    if (size > before || offset != before - size) {
        return std::unexpected(errorf("the trailer's range (offset %d, size %d) does not end at the trailer (%d)",
                                      {std::to_string(offset), std::to_string(size), std::to_string(before)}));
    }
    if (offset % payloadPageSize != 0) {
        return std::unexpected(errorf("the payload offset %d is not a multiple of 4096", {std::to_string(offset)}));
    }
    if (size == 0) return std::span<const std::byte>();
    // Kept for the life of the process: the manifest's blobs point into it.
    void* p = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(offset));
    if (p == MAP_FAILED) return std::unexpected(pathError("mmap", selfExe, lastError()));
    return std::span<const std::byte>(static_cast<const std::byte*>(p), static_cast<std::size_t>(size));
}

}  // namespace wexil
