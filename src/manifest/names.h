// The rule for the names of library files: the launcher refuses any other
// name in its library table and archive. The packer (JavaScript) keeps its
// own copy of the rule; both test suites read one table of names,
// packages/wexil/test/fixtures/file-names.txt, so the two cannot drift
// apart.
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
