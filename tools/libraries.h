// Gathering the runtime's library files.
#pragma once

#include <optional>

#include "pack.h"

namespace wexil::pack {

// Reads every file of `libsDir` (when given) and every single `extraFiles`
// path, and returns them sorted by name, byte by byte. Refused, with the
// offending name in the message: a name that is not a plain file name, two
// files of the same name (for a Windows target also names that differ only
// in ASCII letter case, since they would meet in one directory there), and
// anything that is not a regular file (directory, symbolic link, device...).
// A given directory that does not exist is an error, not an empty set.
packResult<std::vector<libraryFile>> gatherLibraries(const std::optional<std::string>& libsDir,
                                                     const std::vector<std::string>& extraFiles,
                                                     bool caseInsensitiveNames);

}  // namespace wexil::pack
