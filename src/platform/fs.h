// Files and directories, as the cache needs them.
//
// Paths are UTF-8 everywhere (WTF-8 on Windows, so any UTF-16 name round-
// trips); the Windows implementation converts at each system call. A
// failure names the operation and the path, "mkdir /x/y: Permission denied"
// (pathError in error.h), and wraps the system's error, which keeps its own
// wording and classified condition. Nothing here follows a link unless it
// says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/owner.h"

namespace wexil {

// The file-mode word of a status result: permission bits in the low nine
// bits, the kind of file in the seven type flags. A file is regular when no
// type flag is set.
constexpr std::uint32_t modeSymlink = 1u << 27;
constexpr std::uint32_t modeDir = 1u << 31;
constexpr std::uint32_t modeDevice = 1u << 26;
constexpr std::uint32_t modeCharDevice = 1u << 21;
constexpr std::uint32_t modeNamedPipe = 1u << 25;
constexpr std::uint32_t modeSocket = 1u << 24;
constexpr std::uint32_t modeIrregular = 1u << 19;
constexpr std::uint32_t modeTypeMask = 0x8f280000u;
constexpr std::uint32_t modePermMask = 0777u;

// What tells one file's content apart at one moment: the file object
// (device and inode; Windows: volume serial number and file index), its
// size and its last modification and change times. Equal stamps taken at
// two moments mean the same file, unchanged in between as far as the system
// records changes.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t object = 0;
    std::int64_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;
    bool operator==(const FileStamp&) const = default;
};

struct FileInfo {
    std::uint32_t mode = 0;
    std::int64_t size = 0;
    bool isRegular() const { return (mode & modeTypeMask) == 0; }
    bool isDir() const { return (mode & modeDir) != 0; }
    bool isSymlink() const { return (mode & modeSymlink) != 0; }
};

// An open file. Move-only; the destructor closes it and ignores the result,
// so every way out of a scope closes it. Call close() where its result
// matters (after writing).
class File {
public:
    File() = default;
    File(std::intptr_t handle, std::string path);
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    bool isOpen() const;
    const std::string& path() const { return path_; }
    // The fd (POSIX) or HANDLE (Windows) value.
    std::intptr_t native() const { return handle_; }

    // Reads up to buf.size() bytes; 0 means end of file.
    [[nodiscard]] Result<std::size_t> read(std::span<std::byte> buf);
    // Reads up to buf.size() bytes starting at `offset`, leaving the file
    // position alone; fewer bytes, or 0, at the end of the file.
    [[nodiscard]] Result<std::size_t> readAt(std::int64_t offset, std::span<std::byte> buf);
    // Writes all of buf or fails.
    [[nodiscard]] Status writeAll(std::span<const std::byte> buf);
    // Flushes the file's data to stable storage. It may run on another
    // thread while this one writes; it then covers at least what was
    // written before it began.
    [[nodiscard]] Status sync();
    // Status query of the open handle (describes the object opened, whatever
    // stands at the path now).
    [[nodiscard]] Result<FileInfo> stat() const;
    // The stamp of the open file (whatever stands at the path now).
    [[nodiscard]] Result<FileStamp> stamp() const;
    // Closes the file; the File is closed afterwards even on error.
    [[nodiscard]] Status close();

private:
    // Per platform: whether `handle` names an open file, and closing it
    // with its error ignored (the destructor's and a move's close).
    static bool isValidHandle(std::intptr_t handle);
    static void closeQuietly(std::intptr_t handle);

    std::intptr_t handle_ = -1;
    std::string path_;
};

// Creates `path` write-only, failing when anything exists at the name (a
// link included: it is never followed), with permission `perm` at creation.
// The descriptor is not inherited by child processes.
[[nodiscard]] Result<File> createExclusive(const std::string& path, std::uint32_t perm);

// Opens an existing file read-only, following links. The descriptor is not
// inherited by child processes. POSIX: the open does not wait for a writer
// when the path names a FIFO; test the kind with stat() before reading.
[[nodiscard]] Result<File> openForReading(const std::string& path);

// The platform's path separator ('/' or '\\').
extern const char pathSeparator;

// Joins the parts with the separator and cleans the result lexically:
// repeated separators and "." dropped, ".." resolved against the component
// before it. On Windows '/' counts as a separator and drive or UNC prefixes
// are kept.
std::string joinPath(std::initializer_list<std::string_view> parts);

// The longest path the file calls here accept (`maxPathLength`), and the
// longest with which a new directory can be made (`maxNewDirPathLength`), in
// the units of pathLength. Windows (no long-path awareness): MAX_PATH less
// the terminating NUL, 259, and for a new directory also less the room
// Windows keeps for an 8.3 file name, 247. POSIX: PATH_MAX less the NUL,
// 4095, for both.
std::size_t maxPathLength();
std::size_t maxNewDirPathLength();
// The length of `path` as the system counts it: UTF-16 units on Windows,
// bytes on POSIX.
std::size_t pathLength(std::string_view path);

// The platform's test for an absolute path. POSIX: begins with '/'.
// Windows: two separators, or a drive letter, colon and a separator.
bool isAbsolutePath(std::string_view path);

// `path` with trailing separators and trailing "." components removed, so
// that a status query without following links looks at the last component
// itself: "/x/link/" and "/x/link/." name the link's target, "/x/link" the
// link. Lexical; the root and a volume prefix stay.
std::string finalComponentPath(std::string_view path);

// Whether a component of `path` is "..". Lexical, with the platform's
// separators.
bool hasParentComponent(std::string_view path);

// The user's cache directory: LocalAppData on Windows ("%LocalAppData% is not
// defined" when empty); $XDG_CACHE_HOME when set and absolute, else
// $HOME/.cache on POSIX.
[[nodiscard]] Result<std::string> userCacheDir();

// Creates `path` and missing parents with `perm`. An existing directory, or
// a link to one, is no error.
[[nodiscard]] Status makeDirAll(const std::string& path, std::uint32_t perm);
// Creates one directory, failing with condition::exists when the name exists.
[[nodiscard]] Status makeDir(const std::string& path, std::uint32_t perm);
// Creates one directory only the current user can reach, failing with
// condition::exists when the name exists. POSIX: makeDir with 0700.
// Windows: with a protected access list, inherited by everything made
// inside it, that grants full control to the user, SYSTEM and the
// Administrators group and to no one else; nothing is inherited from the
// parent, whose list may let every signed-in user in (C:\ does).
[[nodiscard]] Status makePrivateDir(const std::string& path);
// makeDirAll with 0700, the last directory made as makePrivateDir when it
// is made here. An existing directory is left as it is.
[[nodiscard]] Status makePrivateDirAll(const std::string& path);
// Creates `parent/<prefix><n>` with 0700, n the decimal form of a random
// 32-bit number, retrying on an existing name up to 10000 times. Returns the
// path.
[[nodiscard]] Result<std::string> makeUniqueDir(const std::string& parent, std::string_view prefix);
// Sets the permission bits (Windows: the read-only attribute, set when the
// owner-write bit is clear).
[[nodiscard]] Status setMode(const std::string& path, std::uint32_t perm);
// Renames within a directory; fails when anything exists at `to` (never
// replaces, never merges). POSIX: where the file system refuses the no-
// replace rename (NFS, FUSE without rename2), a no-follow test that nothing
// stands at `to` precedes a plain rename; the pair is atomic only against
// callers that rename under the same lock, as the cache does.
[[nodiscard]] Status renameNoReplace(const std::string& from, const std::string& to);
// Makes every file in `files` (paths of files written and closed below
// `dir`) durable at once, for a build that writes many files and then
// flushes them together. POSIX: one syncfs(2) of the file system holding
// `dir`, which also reports a failed write-back since the files were
// written; where the system has no syncfs (ENOSYS), each file is opened and
// fsync'd. Windows: each file is opened for writing and FlushFileBuffers'd,
// the flushes issued in parallel over the usable cores. Errors: "syncfs
// <dir>: <cause>", or the first file's in list order, "sync <path>: <cause>"
// (or "open <path>: ...").
[[nodiscard]] Status flushWrittenFiles(const std::string& dir, const std::vector<std::string>& files);

// Removes a file or a link itself.
[[nodiscard]] Status removeFile(const std::string& path);
// Removes `path` and everything under it. A missing path is no error. Links
// and reparse points are removed as themselves and never entered. POSIX: the
// walk holds at most two descriptors whatever the depth, and stops with an
// error, removing nothing more, when a directory is moved out of the tree
// while it is being emptied, or when it meets a mount point ("<name> is a
// mount point: another file system is never entered"), whose contents stay.
[[nodiscard]] Status removeAll(const std::string& path);
// Status of the path without following a final link.
[[nodiscard]] Result<FileInfo> lstatPath(const std::string& path);
// The stamp of what stands at `path` now, not following a final link.
[[nodiscard]] Result<FileStamp> pathStamp(const std::string& path);
// Status of the path, following links.
[[nodiscard]] Result<FileInfo> statPath(const std::string& path);
// The names in a directory (not "." or ".."), in ascending byte order.
[[nodiscard]] Result<std::vector<std::string>> listDir(const std::string& path);
// listDir of the folder `folder` ('/'-separated components, "" for `root`
// itself) below the directory `root`, reached without following any link:
// neither `root`'s last component nor any component of `folder` may be a
// link. POSIX: each is opened O_NOFOLLOW|O_DIRECTORY relative to the
// descriptor of the one before (one FolderWalk), and the last is listed
// through its descriptor, so a folder swapped for a link at any moment is
// refused, never followed. Windows: each component is tested for a reparse
// point before the listing (the cache's folders deny the deletion a swap
// needs). A link or a non-directory where a folder belongs is an error
// wrapping errNotPlainFolder.
[[nodiscard]] Result<std::vector<std::string>> listFolderBelow(const std::string& root, std::string_view folder);
extern const Error errNotPlainFolder;

// What a walk found in one folder: its names in ascending byte order, and
// who may change it (as directoryOwnerProblem answers, but from the folder
// as opened).
struct FolderListing {
    std::vector<std::string> names;
    OwnerProblem owner = OwnerProblem::none;
};

// listFolderBelow for many folders below one root, the descriptors on the
// way shared between the folders asked in turn. POSIX: the descriptors of
// the last folder and its ancestors stay open (its depth + 1 at most), so a
// tree asked parent before child opens each folder once, relative to its
// parent's descriptor; the owner comes from fstat of that descriptor.
// Windows: listFolderBelow each time, the owner always none (the profile's
// access rights stand for it). Errors as listFolderBelow's.
class FolderWalk {
public:
    explicit FolderWalk(std::string root);
    ~FolderWalk();
    FolderWalk(const FolderWalk&) = delete;
    FolderWalk& operator=(const FolderWalk&) = delete;

    [[nodiscard]] Result<FolderListing> list(std::string_view folder);

private:
    std::string root_;
    // open_[k]: the descriptor of the first k components below the root
    // (open_[0] the root), named by names_[k - 1].
    std::vector<std::intptr_t> open_;
    std::vector<std::string> names_;
};

}  // namespace wexil
