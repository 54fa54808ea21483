// The rule for the paths of an app tree's files: the launcher refuses any
// other path in the payload's app table and in the tree's archive, and the
// cache lays its entry out from the same folders. Beside names.h, whose
// file-name rule each component follows.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/manifest.h"
#include "platform/error.h"

namespace wexil {

// One path's form: components joined by single '/', none empty, "." or
// "..", each a canonicalFileName, and for a Windows target each a
// windowsFileName. The error's text names the fault, e.g. `path "a//b" has
// an empty component`.
[[nodiscard]] Status checkAppPath(std::string_view path, bool windows);

// The folders and files of a tree, from its rows: every folder a path
// implies (the tree's root is "") with the names it holds, and the rows in
// table order.
struct AppTreeLayout {
    // folder ("" or "a/b") -> the names directly inside it, sorted.
    std::map<std::string, std::vector<std::string>> folders;
};

// The rows' paths as one tree: each path's form (checkAppPath), no path
// twice, no path a folder of another ("a" and "a/b"), and for a Windows
// target no two of the paths and folders they imply equal under
// windowsNameKey. `what(k)` names row k (0-based) in the error's text, e.g.
// "app file 3". Returns the folders the paths imply.
[[nodiscard]] Result<AppTreeLayout> layOutAppTree(const std::vector<ExpectedFile>& rows, bool windows,
                                                  const std::function<std::string(std::size_t)>& what);

}  // namespace wexil
