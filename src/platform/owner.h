// Who may change a directory: the question behind a per-user cache.
//
// On Linux a cache directory that another user owns, or that group or others
// can write, lets someone else swap what the launcher is about to run. On
// Windows the per-user profile's access rights carry that guarantee and no
// check is made here.
#pragma once

#include <string>

#include "platform/error.h"

namespace wexil {

enum class OwnerProblem {
    none,              // owned by the effective user, writable by no one else
    otherOwner,        // owned by another user
    writableByOthers,  // group- or other-writable
};

// Examines the object the path names without following a final link.
// Errors: the system's error when the path cannot be examined, as
// "lstat <path>: <cause>". Windows: always ownerProblem::none, without
// touching the path.
Result<OwnerProblem> directoryOwnerProblem(const std::string& path);

}  // namespace wexil
