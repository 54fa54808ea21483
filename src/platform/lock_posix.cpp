// The cache's lock files on POSIX (Linux). They are opened as
// safe_open_posix.cpp opens files (openNoFollow). Locks are open-file-description locks: like Windows byte-range locks they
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
#include "platform/open_checks.h"

namespace wexil {

namespace {

[[nodiscard]] Status setLock(File& file, short type, bool wait, std::uint64_t offset) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = 1;
    fl.l_pid = 0;  // required for open-file-description locks
    for (;;) {
        if (::fcntl(fdOf(file.native()), wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return ok();
        // A signal handler interrupting the wait is no reason to give up.
        if (errno != EINTR) return std::unexpected(lastError());
    }
}

}  // namespace

[[nodiscard]] Result<File> openLockFile(const std::string& path) {
    if (holdsNul(path)) return std::unexpected(pathError("open", path, invalidArgument()));
    return openNoFollow(path, O_RDWR | O_CREAT, "unsafe cache lock file %s", "unsafe cache lock file %s");
}

[[nodiscard]] Status lockFile(File& file, bool blocking, LockRegion region) {
    auto r = setLock(file, region.shared ? F_RDLCK : F_WRLCK, blocking, region.offset);
    if (r) return r;
    // Only a non-blocking attempt can meet a region held elsewhere; Linux
    // reports that as EAGAIN (POSIX also allows EACCES).
    if (!blocking && r.error().hasCode() && (r.error().code() == EAGAIN || r.error().code() == EACCES)) {
        return std::unexpected(errLockBusy);
    }
    return std::unexpected(pathError("lock", file.path(), r.error()));
}

[[nodiscard]] Status unlockFile(File& file, LockRegion region) {
    auto r = setLock(file, F_UNLCK, false, region.offset);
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
