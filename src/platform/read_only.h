// Making a tree of folders and files that the caller made read-only to
// everyone who runs from it, so that a program that writes beside its own
// code (a cache folder inside node_modules) fails the way it does in a
// read-only install instead of changing a verified tree.
#pragma once

#include <string>

#include "platform/error.h"

namespace wexil {

// Takes away the right to change the tree at `dir`, `dir` included, walking
// it without following a link:
//   POSIX: every folder and file loses its write bits (0700 becomes 0500,
//     0600 becomes 0400). Root, and anyone else who may override file
//     permissions, is not stopped by them.
//   Windows: every folder gets an access entry, ahead of its others and not
//     inherited, that denies everyone the rights to add a file, to add a
//     folder and to delete a child (FILE_ADD_FILE, FILE_ADD_SUBDIRECTORY,
//     FILE_DELETE_CHILD); every file gets the read-only attribute. Files
//     keep their own DELETE right, and the owner keeps the right to change
//     the access list.
// removeAll still removes such a tree: on POSIX it gives a folder its write
// permission back when it meets one without; on Windows each child is
// deleted through its own DELETE right and a read-only file has the
// attribute cleared first.
// Errors: "<path> is neither a file nor a folder" for a link or anything
// else in the tree (nothing below it is changed), or the system's error
// naming the operation and the path ("chmod <path>: <cause>").
[[nodiscard]] Status makeTreeReadOnly(const std::string& dir);

}  // namespace wexil
