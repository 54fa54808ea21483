// The cache's cross-process lock files.
//
// Windows: lock files are opened with CreateFileW without following a
// reparse point, and locked with LockFileEx/UnlockFileEx, looked up in
// kernel32.dll on first use.
// POSIX: lock files are opened as safe_open.h opens files (no link
// followed, a planted FIFO refused without hanging); locks are
// open-file-description locks, which belong to the handle as Windows locks
// do: a second handle in the same process is refused, and closing the
// handle or ending the process releases the lock.
#pragma once

#include <string>

#include "platform/error.h"
#include "platform/fs.h"

namespace wexil {

// "cache lock busy": returned, unwrapped, by a non-blocking attempt on a lock
// that another handle holds. Test with err.is(errLockBusy).
extern const Error errLockBusy;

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
