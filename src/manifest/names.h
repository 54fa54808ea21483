// The rule for the names of library files, shared by the launcher, which
// refuses any other name in its library table and archive, and by the
// packer, which refuses to embed one. Standard library only: the packer
// builds this header with the host compiler.
#pragma once

#include <string_view>

namespace wexil {

// A plain file name: not empty, not "." or "..", no '/', '\\', ':' or NUL.
inline bool canonicalFileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    if (name.find_first_of("/\\:") != std::string_view::npos) return false;
    return name.find('\0') == std::string_view::npos;
}

}  // namespace wexil
