// Opening files that must be what they seem: the reparse-point guard and
// the regular-file open the cache verifies entries through.
//
// Windows: GetFileAttributesW for the reparse bit, CreateFileW opens.
// POSIX: a reparse point is a symbolic link in the last component (lstat);
// files are opened O_NOFOLLOW|O_CLOEXEC|O_NONBLOCK, so a planted FIFO cannot
// hang the launcher.
#pragma once

#include <string>

#include "platform/error.h"
#include "platform/fs.h"

namespace wexil {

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

}  // namespace wexil
