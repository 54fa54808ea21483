// The process environment and the running executable's path.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace wexil {

// The value of an environment variable, or nullopt when unset. Windows looks
// names up without regard to letter case, as the system does.
std::optional<std::string> getEnv(std::string_view name);

// A copy of the whole environment, "NAME=value" entries in the order the
// operating system gives them (UTF-8; WTF-8 on Windows).
std::vector<std::string> environmentList();

// The path of the running executable as the system reports it, not resolved
// any further (/proc/self/exe on Linux, GetModuleFileNameW on Windows).
[[nodiscard]] Result<std::string> selfPath();

}  // namespace wexil
