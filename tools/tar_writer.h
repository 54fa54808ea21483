// The library archive: a POSIX ustar stream that depends only on the files'
// names, modes and contents.
#pragma once

#include "pack.h"

namespace wexil::pack {

// One regular-file member per entry, in the order given (the caller sorts),
// each with mtime, uid and gid 0 and empty owner names, then the two zero
// blocks that end an archive. No entries gives exactly those 1024 bytes.
packResult<bytes> ustarArchive(std::span<const libraryFile> files);

}  // namespace wexil::pack
