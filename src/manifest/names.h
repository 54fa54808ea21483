// The rule for the names of library files: the launcher refuses any other
// name in its library table and archive. The packer (JavaScript) keeps its
// own copy of the rule; both test suites read one table of names,
// packages/wexil/test/fixtures/file-names.txt, so the two cannot drift
// apart.
#pragma once

#include <string>
#include <string_view>

namespace wexil {

// A plain file name: not empty, not "." or "..", no '/', '\\', ':' or NUL.
inline bool canonicalFileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    if (name.find_first_of("/\\:") != std::string_view::npos) return false;
    return name.find('\0') == std::string_view::npos;
}

// A plain file name that a Windows directory can hold as itself:
// - not a device name: CON, PRN, AUX, NUL, COM1 to COM9, COM¹, COM², COM³,
//   LPT1 to LPT9, LPT¹, LPT², LPT³, in any case, alone or before a dot
//   ("nul.dll" opens the device too), also with spaces before that dot,
//   which Windows drops ("nul .txt" is NUL);
// - not ending in a dot or a space, which Windows strips;
// - not of the form of a short (8.3) name with a '~' and digits ending its
//   stem ("longfi~1.js": a stem of at most 8 characters, at most one
//   extension of 1 to 3, counted in code points): Windows may have given
//   that name to another file of the directory, which the name would then
//   open.
// Windows also cannot hold two names that differ only in case
// (windowsNameKey).
bool windowsFileName(std::string_view name);

// The key under which Windows compares file names: each letter of the
// Basic Multilingual Plane folded to its single upper-case letter, as NTFS
// folds names. Characters beyond that plane, letters whose upper case is
// more than one letter ("ß") and bytes that are not UTF-8 are left as they
// are. Two names with one key cannot both be in one directory.
std::string windowsNameKey(std::string_view name);

}  // namespace wexil
