// Who may change a directory: the question behind a per-user cache.
//
// On Linux a cache directory that another user owns, or that group or others
// can write, lets someone else swap what the launcher is about to run. On
// Windows the per-user profile's access rights carry that guarantee and no
// check is made here.
#pragma once

#include <optional>
#include <string>

#include "platform/error.h"

namespace wexil {

enum class OwnerProblem {
    none,              // owned by the effective user, writable by no one else
    otherOwner,        // owned by another user
    writableByOthers,  // group- or other-writable
};

// A directory above a cache root that lets someone other than the user and
// root change what lies below it, and why.
struct UnsafeAncestor {
    std::string path;
    OwnerProblem problem;  // otherOwner: owned by neither the user nor root;
                           // writableByOthers: group- or other-writable and
                           // not sticky
};

// The first unsafe directory on the way from the file system's root to
// `path` (an absolute path without ".." components), `path` itself not
// included: each existing prefix of `path` as written, and when a prefix is
// a link, which must itself belong to the user or root, every directory on
// the way to its target as well. A directory is safe when the user or root
// owns it and group and others cannot write it, or it is sticky (as /tmp
// is). Prefixes that do not exist yet are not examined. Errors: the
// system's error for a prefix that cannot be examined ("lstat <prefix>:
// <cause>", "realpath <prefix>: <cause>"). Windows: none, without touching
// the path.
[[nodiscard]] Result<std::optional<UnsafeAncestor>> findUnsafeAncestor(const std::string& path);

// Examines the object the path names without following a final link.
// Errors: the system's error when the path cannot be examined, as
// "lstat <path>: <cause>". Windows: always OwnerProblem::none, without
// touching the path.
[[nodiscard]] Result<OwnerProblem> directoryOwnerProblem(const std::string& path);

}  // namespace wexil
