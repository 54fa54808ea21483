// The checks both platforms make on a file they have just opened, shared by
// the safe opens and the lock files' opens (not part of any facility's
// contract).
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

// POSIX only (safe_open_posix.cpp): opens `path` with the open(2) `flags`
// and never through a final link (O_NOFOLLOW, O_CLOEXEC; O_NONBLOCK for the
// open only, so a FIFO cannot hang it), then checks what it reached as
// checkOpenedFile does. A link reads `linkMessage`, as the checks' would.
[[nodiscard]] Result<File> openNoFollow(const std::string& path, int flags, std::string_view linkMessage,
                                        std::string_view typeMessage);

}  // namespace wexil
