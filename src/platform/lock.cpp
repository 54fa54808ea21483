// The portable half of lock.h: the lock sentinel and the operations built
// from openLockFile, lockFile and unlockFile.
#include "platform/lock.h"

#include "platform/lock_checks.h"

namespace wexil {

const Error errLockBusy("cache lock busy");

FileLock::~FileLock() {
    if (file_.isOpen()) (void)close();
}

[[nodiscard]] Status FileLock::close() {
    // Unlock first, then close; the file is closed whatever the unlock did,
    // and the unlock's error is the one worth reporting.
    auto unlocked = unlockFile(file_, region_);
    auto closed = file_.close();
    if (!unlocked) return unlocked;
    return closed;
}

[[nodiscard]] Result<FileLock> acquireFileLock(const std::string& path, bool blocking, LockRegion region) {
    for (;;) {
        auto file = openLockFile(path);
        if (!file) return std::unexpected(file.error());
        if (auto locked = lockFile(*file, blocking, region); !locked) {
            (void)file->close();
            return std::unexpected(locked.error());
        }
        // A lock file deleted or replaced while this one waited for it is
        // no longer the key's lock: whoever comes next creates and locks a
        // new file at the path. Only the file at the path counts, so start
        // over on that one.
        auto place = lockedFileAtPath(*file, path);
        if (!place) {
            (void)unlockFile(*file, region);
            (void)file->close();
            return std::unexpected(place.error());
        }
        if (*place == LockedFilePlace::same) return FileLock(std::move(*file), region);
        (void)unlockFile(*file, region);
        (void)file->close();
    }
}

}  // namespace wexil
