// The lexical path rules of both platforms, chosen by a parameter so that
// each can be exercised on either target. fs.h's joinPath and
// isAbsolutePath apply the running platform's rules (`nativePathStyle`).
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace wexil {

enum class PathStyle { posix, windows };

// Defined by fs_posix.cpp / fs_windows.cpp.
extern const PathStyle nativePathStyle;

// '/' on POSIX; '/' or '\\' on Windows.
bool isPathSeparator(PathStyle style, char c);

// The length of the volume prefix: "C:" or "\\server\share" on Windows,
// always 0 on POSIX.
std::size_t volumeLength(PathStyle style, std::string_view path);

// The lexical clean of Go's filepath.Clean: one separator between
// components, "." components dropped, ".." resolved against the component
// before it (and dropped at the root), "." for an empty result. On Windows
// every separator becomes '\\' and the volume prefix is kept.
std::string cleanPath(PathStyle style, std::string_view path);

// The non-empty parts joined with the separator and cleaned; "" when every
// part is empty.
std::string joinPathWith(PathStyle style, std::initializer_list<std::string_view> parts);

bool isAbsolutePathWith(PathStyle style, std::string_view path);

// The directory part of `path` as a path that still names it: trailing
// separators and the last component removed, the root separator kept ("/a"
// gives "/", "C:\\a" gives "C:\\"). Empty when nothing remains ("a").
std::string parentPath(PathStyle style, std::string_view path);

// `path` without trailing separators and trailing "." components, so that it
// names its last component itself rather than what that component leads to
// ("/x/link/." goes through the link, "/x/link" is the link). The root
// separator and the volume prefix stay; "." stays ".".
std::string finalComponentPath(PathStyle style, std::string_view path);

}  // namespace wexil
