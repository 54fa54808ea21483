// What lock.cpp asks of each platform's lock files (not part of lock.h's
// contract).
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/fs.h"

namespace wexil {

// Whether `path` (not following a final link) still names the very file
// that `file` has open (`same`), or names another object or nothing
// (`elsewhere`). POSIX compares device and inode numbers. Windows: always
// `same`, since every launcher opens lock files without FILE_SHARE_DELETE,
// so nobody can delete or rename over a lock file one of them has open.
enum class LockedFilePlace { same, elsewhere };
[[nodiscard]] Result<LockedFilePlace> lockedFileAtPath(const File& file, const std::string& path);

}  // namespace wexil
