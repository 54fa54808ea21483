// The portable half of lock.h: the lock sentinel and the operations built
// from openLockFile, lockFile and unlockFile.
#include "platform/lock.h"

namespace wexil {

const Error errLockBusy("cache lock busy");

fileLock::~fileLock() {
    if (file_.isOpen()) (void)Close();
}

Status fileLock::Close() {
    // Unlock first, then close; the file is closed whatever the unlock did,
    // and the unlock's error is the one worth reporting.
    auto unlocked = unlockFile(file_);
    auto closed = file_.close();
    if (!unlocked) return unlocked;
    return closed;
}

Result<fileLock> acquireFileLock(const std::string& path, bool blocking) {
    auto file = openLockFile(path);
    if (!file) return std::unexpected(file.error());
    if (auto locked = lockFile(*file, blocking); !locked) {
        (void)file->close();
        return std::unexpected(locked.error());
    }
    return fileLock(std::move(*file));
}

}  // namespace wexil
