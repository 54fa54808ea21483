// Opening files that must be what they seem, on POSIX (Linux).
//
// A reparse point here is a symbolic link in the last component. Files are
// opened with O_NOFOLLOW, so the open itself refuses a link (ELOOP) and the
// link is reported with the same message as on Windows; and with O_NONBLOCK,
// so a named pipe planted at the path is opened at once (and then refused by
// the type test) instead of blocking until some writer appears. O_NONBLOCK
// is cleared right after the open: regular-file I/O ignores it, but nothing
// later should depend on that.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/helpers_posix.h"
#include "platform/open_checks.h"
#include "platform/safe_open.h"

namespace wexil {

namespace {

bool isLink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

[[nodiscard]] Status clearNonBlocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(lastError());
    return ok();
}

}  // namespace

[[nodiscard]] Result<ReparseState> hasReparsePoint(const std::string& path) {
    if (holdsNul(path)) return std::unexpected(pathError("lstat", path, invalidArgument()));
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(pathError("lstat", path, lastError()));
    return S_ISLNK(st.st_mode) ? ReparseState::reparsePoint : ReparseState::none;
}

// Opens `path` with `flags` and never through a final link, makes the
// descriptor blocking again and checks what it reached (checkOpenedFile).
// O_NOFOLLOW refuses a link, dangling ones included (nothing is created at
// the target); that refusal reads `linkMessage`, as the checks' would.
[[nodiscard]] Result<File> openNoFollow(const std::string& path, int flags, std::string_view linkMessage,
                          std::string_view typeMessage) {
    int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        int e = errno;
        if (e == ELOOP && isLink(path)) return std::unexpected(errorf(linkMessage, {path}));
        return std::unexpected(pathError("open", path, systemError(e)));
    }
    File file(fd, path);
    if (auto r = clearNonBlocking(fd); !r) return std::unexpected(pathError("open", path, r.error()));

    return checkOpenedFile(std::move(file), path, linkMessage, typeMessage);
}

const bool openedFilesStayPut = false;

[[nodiscard]] Result<File> openRegularFile(const std::string& path) {
    // The type is known before the open: opening a device can act on it (a
    // tape rewinds, a terminal becomes the controlling one), so nothing but
    // a regular file is opened at all.
    if (holdsNul(path)) return std::unexpected(pathError("lstat", path, invalidArgument()));
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(pathError("lstat", path, lastError()));
    if (S_ISLNK(st.st_mode)) return std::unexpected(errorf("reparse point %s", {path}));
    if (!S_ISREG(st.st_mode)) return std::unexpected(errorf("not a regular file %s", {path}));
    // A link or another kind of file swapped in since the test above is
    // refused as it would have been; O_NOCTTY keeps a swapped-in terminal
    // from becoming the launcher's.
    return openNoFollow(path, O_RDONLY | O_NOCTTY, "reparse point %s", "not a regular file %s");
}

}  // namespace wexil
