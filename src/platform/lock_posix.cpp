// The file-safety layer on POSIX (Linux).
//
// A reparse point here is a symbolic link in the last component. Files are
// opened with O_NOFOLLOW, so the open itself refuses a link (ELOOP) and the
// link is reported with the same message as on Windows; and with O_NONBLOCK,
// so a named pipe planted at the path is opened at once (and then refused by
// the type test) instead of blocking until some writer appears. O_NONBLOCK
// is cleared right after the open: regular-file I/O ignores it, but nothing
// later should depend on that.
//
// Locks are open-file-description locks: like Windows byte-range locks they
// belong to the open file, not to the process, so a second open of the same
// file in this process is refused too, and closing the descriptor or ending
// the process releases them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/helpers_posix.h"
#include "platform/lock.h"
#include "platform/lock_checks.h"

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

[[nodiscard]] Status setLock(File& file, short type, bool wait) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    fl.l_pid = 0;  // required for open-file-description locks
    for (;;) {
        if (::fcntl(fdOf(file.native()), wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return ok();
        // A signal handler interrupting the wait is no reason to give up.
        if (errno != EINTR) return std::unexpected(lastError());
    }
}

}  // namespace

[[nodiscard]] Result<ReparseState> hasReparsePoint(const std::string& path) {
    if (holdsNul(path)) return std::unexpected(pathError("lstat", path, invalidArgument()));
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(pathError("lstat", path, lastError()));
    return S_ISLNK(st.st_mode) ? ReparseState::reparsePoint : ReparseState::none;
}

namespace {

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

}  // namespace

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

[[nodiscard]] Result<File> openLockFile(const std::string& path) {
    if (holdsNul(path)) return std::unexpected(pathError("open", path, invalidArgument()));
    return openNoFollow(path, O_RDWR | O_CREAT, "unsafe cache lock file %s", "unsafe cache lock file %s");
}

[[nodiscard]] Status lockFile(File& file, bool blocking) {
    auto r = setLock(file, F_WRLCK, blocking);
    if (r) return r;
    // Only a non-blocking attempt can meet a region held elsewhere; Linux
    // reports that as EAGAIN (POSIX also allows EACCES).
    if (!blocking && r.error().hasCode() && (r.error().code() == EAGAIN || r.error().code() == EACCES)) {
        return std::unexpected(errLockBusy);
    }
    return std::unexpected(pathError("lock", file.path(), r.error()));
}

[[nodiscard]] Status unlockFile(File& file) {
    auto r = setLock(file, F_UNLCK, false);
    if (!r) return std::unexpected(pathError("unlock", file.path(), r.error()));
    return r;
}

[[nodiscard]] Result<LockedFilePlace> lockedFileAtPath(const File& file, const std::string& path) {
    struct stat held {};
    if (::fstat(fdOf(file.native()), &held) != 0) return std::unexpected(pathError("stat", path, lastError()));
    struct stat now {};
    if (::lstat(path.c_str(), &now) != 0) {
        if (errno == ENOENT) return LockedFilePlace::elsewhere;
        return std::unexpected(pathError("lstat", path, lastError()));
    }
    bool same = held.st_dev == now.st_dev && held.st_ino == now.st_ino;
    return same ? LockedFilePlace::same : LockedFilePlace::elsewhere;
}

}  // namespace wexil
