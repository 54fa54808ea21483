// A small reader for the one thing the launcher needs from an ELF file: the
// program interpreter (dynamic loader) it names.
#pragma once

#include <string>

namespace wexil {

// The path in the first PT_INTERP program header of the ELF file at `path`,
// with trailing NULs removed; the empty string when the file cannot be read,
// is not ELF (a PE file, say), has no such header, or is malformed. Reads
// 32- and 64-bit files of either byte order; every offset and size is
// checked against the file's length, so a truncated or hostile file gives
// the empty string and never a large allocation.
std::string elfInterpreter(const std::string& path);

}  // namespace wexil
