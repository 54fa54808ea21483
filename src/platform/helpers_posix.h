// Helpers shared by the POSIX implementation files (included only by
// *_posix.cpp): the thread's last error, the NUL test for strings handed to
// the system, and the descriptor behind a File's handle.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string_view>

#include "platform/error.h"

namespace wexil {

// The error for the calling thread's errno; read it right after the failed
// call.
inline Error lastError() { return systemError(errno); }

// A string reaches the system as a C string: a NUL inside would silently
// cut it short and name another file (or argument, or variable).
inline bool holdsNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// The descriptor a File's native handle stands for.
inline int fdOf(std::intptr_t h) { return static_cast<int>(h); }

}  // namespace wexil
