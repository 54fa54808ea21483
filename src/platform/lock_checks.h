// The checks both platforms make on a file they have just opened, shared by
// lock_posix.cpp and lock_windows.cpp (not part of lock.h's contract).
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/fs.h"

namespace wexil {

// After an open: the path must still be no reparse point (else `linkMessage`
// with the path), and the object behind the handle must be a regular file
// (else `typeMessage` with the path). On any refusal or error the file is
// closed as `file` goes out of scope.
[[nodiscard]] Result<File> checkOpenedFile(File file, const std::string& path, std::string_view linkMessage,
                             std::string_view typeMessage);

// Whether `path` (not following a final link) still names the very file
// that `file` has open (`same`), or names another object or nothing
// (`elsewhere`). POSIX compares device and inode numbers. Windows: always
// `same`, since every launcher opens lock files without FILE_SHARE_DELETE,
// so nobody can delete or rename over a lock file one of them has open.
enum class LockedFilePlace { same, elsewhere };
[[nodiscard]] Result<LockedFilePlace> lockedFileAtPath(const File& file, const std::string& path);

}  // namespace wexil
