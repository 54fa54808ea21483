// The file-safety layer: reparse-point guard, regular-file open and the
// cache's cross-process lock files.
//
// Windows: GetFileAttributesW for the reparse bit, CreateFileW opens, and
// LockFileEx/UnlockFileEx looked up in kernel32.dll on first use.
// POSIX: a reparse point is a symbolic link in the last component (lstat);
// files are opened O_NOFOLLOW|O_CLOEXEC|O_NONBLOCK (so a planted FIFO cannot
// hang the launcher); locks are open-file-description locks, which belong to
// the handle as Windows locks do: a second handle in the same process is
// refused, and closing the handle or ending the process releases the lock.
#pragma once

#include <string>

#include "platform/error.h"
#include "platform/fs.h"

namespace wexil {

// "cache lock busy": returned, unwrapped, by a non-blocking attempt on a lock
// that another handle holds. Test with err.is(errLockBusy).
extern const Error errLockBusy;

// What hasReparsePoint found at a path.
enum class ReparseState {
    none,          // the object is not a reparse point
    reparsePoint,  // the object is a reparse point (POSIX: a symbolic link)
};

// ReparseState::reparsePoint when the object the path names (not following
// a final link) is a reparse point; on POSIX, a symbolic link. Errors: invalid argument for a
// NUL in the path; the system's error when the path cannot be examined
// (both as "lstat <path>: <cause>").
[[nodiscard]] Result<ReparseState> hasReparsePoint(const std::string& path);

// Opens a file for reading when it is a regular file reached without a link:
// path test (type included: nothing else is opened, so a device has no
// chance to act on an open), open, path test, handle test. Errors: "reparse point %s",
// "not a regular file %s", or the system's error ("open <path>: <cause>").
[[nodiscard]] Result<File> openRegularFile(const std::string& path);

// Whether a file open through openRegularFile stays as it is at its path
// while the handle is open: true on Windows, where the open shares reading
// only, so nobody can write, delete or rename the file meanwhile; false on
// POSIX, where an open descriptor guards nothing.
extern const bool openedFilesStayPut;

// Opens or creates (0600 on POSIX) the lock file without following a link
// and without truncating it. Errors: "unsafe cache lock file %s" for a link
// or a non-regular file, or the system's error ("open <path>: <cause>").
[[nodiscard]] Result<File> openLockFile(const std::string& path);

// Takes the exclusive lock on byte 0. Non-blocking and held elsewhere:
// errLockBusy. Blocking waits without a time limit. Other failures are
// "lock <path>: <cause>" and "unlock <path>: <cause>".
[[nodiscard]] Status lockFile(File& file, bool blocking);
[[nodiscard]] Status unlockFile(File& file);

// A held lock; Close() unlocks, then closes, and reports the first failure.
// Destroying a FileLock that was not closed closes it (ignoring errors).
class FileLock {
public:
    explicit FileLock(File file) : file_(std::move(file)) {}
    FileLock(FileLock&&) noexcept = default;
    FileLock& operator=(FileLock&&) noexcept = default;
    ~FileLock();

    [[nodiscard]] Status close();
    File& file() { return file_; }

private:
    File file_;
};

// openLockFile + lockFile; on a lock error the file is closed and the error
// returned unchanged.
[[nodiscard]] Result<FileLock> acquireFileLock(const std::string& path, bool blocking);

}  // namespace wexil
