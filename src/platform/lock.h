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

#include <cstdint>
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

// The byte a lock covers, and whether it is shared: any number of handles
// hold a shared lock on a byte together, and none of them while another
// holds it exclusively. The default is the exclusive lock on byte 0. Locks
// on different bytes of one file never meet.
struct LockRegion {
    std::uint64_t offset = 0;
    bool shared = false;
};

// Takes the lock on `region`. Non-blocking and held elsewhere (exclusively,
// or at all for an exclusive lock): errLockBusy. Blocking waits without a
// time limit. Other failures are "lock <path>: <cause>" and
// "unlock <path>: <cause>".
[[nodiscard]] Status lockFile(File& file, bool blocking, LockRegion region = {});
[[nodiscard]] Status unlockFile(File& file, LockRegion region = {});

// A held lock; Close() unlocks, then closes, and reports the first failure.
// Destroying a FileLock that was not closed closes it (ignoring errors).
class FileLock {
public:
    explicit FileLock(File file, LockRegion region = {}) : file_(std::move(file)), region_(region) {}
    FileLock(FileLock&&) noexcept = default;
    FileLock& operator=(FileLock&&) noexcept = default;
    ~FileLock();

    [[nodiscard]] Status close();
    File& file() { return file_; }

private:
    File file_;
    LockRegion region_;
};

// openLockFile + lockFile on `region`; on a lock error the file is closed
// and the error returned unchanged.
[[nodiscard]] Result<FileLock> acquireFileLock(const std::string& path, bool blocking, LockRegion region = {});

}  // namespace wexil
