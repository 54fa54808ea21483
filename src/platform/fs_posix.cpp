// Files and directories on POSIX (Linux). Every descriptor is opened with
// O_CLOEXEC so that no child process inherits it, and nothing follows a link
// unless fs.h says so.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/fs_seams.h"
#include "platform/helpers_posix.h"
#include "platform/pathstyle.h"

namespace wexil {

const char pathSeparator = '/';
const PathStyle nativePathStyle = PathStyle::posix;

namespace {

FileInfo infoFromStat(const struct stat& st) {
    std::uint32_t mode = static_cast<std::uint32_t>(st.st_mode) & modePermMask;
    switch (st.st_mode & S_IFMT) {
        case S_IFLNK: mode |= modeSymlink; break;
        case S_IFDIR: mode |= modeDir; break;
        case S_IFCHR: mode |= modeDevice | modeCharDevice; break;
        case S_IFBLK: mode |= modeDevice; break;
        case S_IFIFO: mode |= modeNamedPipe; break;
        case S_IFSOCK: mode |= modeSocket; break;
        case S_IFREG: break;
        default: mode |= modeIrregular; break;
    }
    return FileInfo{mode, static_cast<std::int64_t>(st.st_size)};
}

}  // namespace

bool File::isValidHandle(std::intptr_t handle) { return handle >= 0; }

void File::closeQuietly(std::intptr_t handle) { ::close(fdOf(handle)); }

[[nodiscard]] Result<std::size_t> File::read(std::span<std::byte> buf) {
    for (;;) {
        ssize_t n = ::read(fdOf(handle_), buf.data(), buf.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(pathError("read", path_, lastError()));
    }
}

[[nodiscard]] Result<std::size_t> File::readAt(std::int64_t offset, std::span<std::byte> buf) {
    for (;;) {
        ssize_t n = ::pread(fdOf(handle_), buf.data(), buf.size(), static_cast<off_t>(offset));
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(pathError("read", path_, lastError()));
    }
}

[[nodiscard]] Status File::writeAll(std::span<const std::byte> buf) {
    if (beforeWriteHook != nullptr) {
        if (auto s = beforeWriteHook(path_); !s) return std::unexpected(pathError("write", path_, s.error()));
    }
    while (!buf.empty()) {
        ssize_t n = ::write(fdOf(handle_), buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(pathError("write", path_, lastError()));
        }
        buf = buf.subspan(static_cast<std::size_t>(n));
    }
    return ok();
}

[[nodiscard]] Status File::sync() {
    if (beforeSyncHook != nullptr) {
        if (auto s = beforeSyncHook(path_); !s) return std::unexpected(pathError("sync", path_, s.error()));
    }
    if (::fsync(fdOf(handle_)) != 0) return std::unexpected(pathError("sync", path_, lastError()));
    return ok();
}

[[nodiscard]] Result<FileInfo> File::stat() const {
    struct stat st {};
    if (::fstat(fdOf(handle_), &st) != 0) return std::unexpected(pathError("stat", path_, lastError()));
    return infoFromStat(st);
}

namespace {

std::int64_t nanoseconds(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + static_cast<std::int64_t>(t.tv_nsec);
}

FileStamp stampFromStat(const struct stat& st) {
    return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                     static_cast<std::int64_t>(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

}  // namespace

[[nodiscard]] Result<FileStamp> File::stamp() const {
    struct stat st {};
    if (::fstat(fdOf(handle_), &st) != 0) return std::unexpected(pathError("stat", path_, lastError()));
    return stampFromStat(st);
}

[[nodiscard]] Result<FileStamp> pathStamp(const std::string& path) {
    if (holdsNul(path)) return std::unexpected(pathError("lstat", path, invalidArgument()));
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(pathError("lstat", path, lastError()));
    return stampFromStat(st);
}

[[nodiscard]] Status File::close() {
    if (!isOpen()) return std::unexpected(pathError("close", path_, systemError(EBADF)));
    int fd = fdOf(handle_);
    handle_ = -1;
    // Linux releases the descriptor even when close reports an error (EINTR
    // included), so it is never retried.
    if (::close(fd) != 0) return std::unexpected(pathError("close", path_, lastError()));
    return ok();
}

[[nodiscard]] Result<File> createExclusive(const std::string& path, std::uint32_t perm) {
    if (holdsNul(path)) return std::unexpected(pathError("create", path, invalidArgument()));
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(perm));
    if (fd < 0) return std::unexpected(pathError("create", path, lastError()));
    return File(fd, path);
}

[[nodiscard]] Result<File> openForReading(const std::string& path) {
    if (holdsNul(path)) return std::unexpected(pathError("open", path, invalidArgument()));
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::unexpected(pathError("open", path, lastError()));
    File file(fd, path);
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return std::unexpected(pathError("open", path, lastError()));
    }
    return file;
}

[[nodiscard]] Result<std::string> userCacheDir() {
    if (auto xdg = getEnv("XDG_CACHE_HOME"); xdg && !xdg->empty() && (*xdg)[0] == '/') return *xdg;
    auto home = getEnv("HOME");
    if (!home || home->empty()) return std::unexpected(Error("neither $XDG_CACHE_HOME nor $HOME is defined"));
    if ((*home)[0] != '/') return std::unexpected(Error("$HOME is not an absolute path"));
    return joinPath({*home, ".cache"});
}

[[nodiscard]] Status makeDir(const std::string& path, std::uint32_t perm) {
    if (holdsNul(path)) return std::unexpected(pathError("mkdir", path, invalidArgument()));
    if (::mkdir(path.c_str(), static_cast<mode_t>(perm)) != 0) {
        return std::unexpected(pathError("mkdir", path, lastError()));
    }
    return ok();
}

[[nodiscard]] Status makePrivateDir(const std::string& path) { return makeDir(path, 0700); }

[[nodiscard]] Status setMode(const std::string& path, std::uint32_t perm) {
    if (holdsNul(path)) return std::unexpected(pathError("chmod", path, invalidArgument()));
    if (::chmod(path.c_str(), static_cast<mode_t>(perm & 07777)) != 0) {
        return std::unexpected(pathError("chmod", path, lastError()));
    }
    return ok();
}

[[nodiscard]] Status renameNoReplace(const std::string& from, const std::string& to) {
    if (holdsNul(from) || holdsNul(to)) return std::unexpected(pathError("rename", from, to, invalidArgument()));
    // rename(2) would silently replace an empty directory at `to`.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return ok();
    if (errno != EINVAL && errno != ENOSYS) return std::unexpected(pathError("rename", from, to, lastError()));
    // The NFS client and FUSE servers without rename2 (sshfs) refuse the
    // flag. The cache renames into place only under the key's lock, so a
    // check that nothing stands at `to` (not following a link) followed by a
    // plain rename cannot race another launcher.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) return std::unexpected(pathError("rename", from, to, systemError(EEXIST)));
    if (errno != ENOENT) return std::unexpected(pathError("rename", from, to, lastError()));
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(pathError("rename", from, to, lastError()));
    return ok();
}

[[nodiscard]] Status flushWrittenFiles(const std::string& dir, const std::vector<std::string>& files) {
    if (beforeFlushWrittenHook != nullptr) {
        if (auto s = beforeFlushWrittenHook(dir); !s) return std::unexpected(pathError("syncfs", dir, s.error()));
    }
    if (holdsNul(dir)) return std::unexpected(pathError("syncfs", dir, invalidArgument()));
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(pathError("syncfs", dir, lastError()));
    const int r = ::syncfs(fd);
    const int e = errno;
    ::close(fd);
    if (r == 0) return ok();
    if (e != ENOSYS) return std::unexpected(pathError("syncfs", dir, systemError(e)));
    // No syncfs here: each file on its own.
    for (const std::string& path : files) {
        auto file = openForReading(path);
        if (!file) return std::unexpected(file.error());
        if (auto s = file->sync(); !s) return s;
    }
    return ok();
}

[[nodiscard]] Status removeFile(const std::string& path) {
    if (holdsNul(path)) return std::unexpected(pathError("remove", path, invalidArgument()));
    if (::unlink(path.c_str()) == 0) return ok();
    int unlinkErr = errno;
    // A directory (Linux says EISDIR) goes with rmdir; any other failure
    // keeps unlink's error.
    if (unlinkErr == EISDIR) {
        if (::rmdir(path.c_str()) == 0) return ok();
        return std::unexpected(pathError("remove", path, lastError()));
    }
    return std::unexpected(pathError("remove", path, systemError(unlinkErr)));
}

namespace {

// One directory on the way down from the top of a tree being removed: its
// identity, to recognise it again when the walk comes back up through "..",
// and its name in its parent.
struct TreeLevel {
    dev_t dev;
    ino_t ino;
    std::string name;
    bool madeWritable = false;
};

// An open directory stream that closes itself.
class DirStream {
public:
    DirStream() = default;
    DirStream(const DirStream&) = delete;
    DirStream& operator=(const DirStream&) = delete;
    ~DirStream() { reset(); }
    // Takes over `fd` (closed here even when the stream cannot be made).
    int adopt(int fd) {
        reset();
        dir_ = ::fdopendir(fd);
        if (dir_ != nullptr) return 0;
        int e = errno;
        ::close(fd);
        return e;
    }
    void reset() {
        if (dir_ != nullptr) ::closedir(dir_);
        dir_ = nullptr;
    }
    DIR* get() const { return dir_; }
    int fd() const { return ::dirfd(dir_); }

private:
    DIR* dir_ = nullptr;
};

// unlinkat's errno, or 0.
int unlinkIn(int dirfd, const char* name, int flags) { return ::unlinkat(dirfd, name, flags) == 0 ? 0 : errno; }

Error treeMoved() { return Error("a directory was moved out of the tree while the tree was being removed"); }

Error mountInside(std::string_view name) {
    return errorf("%s is a mount point: another file system is never entered", {name});
}

// Whether the open directory `fd` is the root of a mount: on another device
// than `dev`, or (a bind mount of the same file system) marked so by statx.
bool isMountRoot(int fd, dev_t dev, dev_t ownDev) {
    if (ownDev != dev) return true;
    struct statx stx {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &stx) != 0) return false;
    return (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
           (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

// Removes the directory `top` with everything under it.
//
// The walk keeps at most two descriptors open whatever the depth: the
// directory being emptied, and for a moment a child being entered or the
// parent being returned to. It climbs back through "..", and a parent that is
// not the directory it came down from (the subtree was moved meanwhile) stops
// the walk before anything else is removed. Directories are opened with
// O_NOFOLLOW|O_DIRECTORY, so a link is never entered: it is unlinked as
// itself.
//
// Deleting entries while reading a directory may make some file systems (NFS)
// skip entries, so a directory counts as empty only when a fresh read of it
// from the start finds nothing.
[[nodiscard]] Status removeTree(const std::string& top) {
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return ok();
        if (errno == ENOTDIR || errno == ELOOP) {
            // Replaced by a file or a link since the unlink: remove that.
            if (::unlink(top.c_str()) == 0 || errno == ENOENT) return ok();
        }
        return std::unexpected(lastError());
    }
    std::vector<TreeLevel> levels;
    DirStream dir;
    // -1: the directory is a mount point and was not entered.
    auto enter = [&](int newFd, std::string name) -> int {
        struct stat st {};
        if (::fstat(newFd, &st) != 0) {
            int e = errno;
            ::close(newFd);
            return e;
        }
        // The tree is removed within its own file system: whatever is
        // mounted inside it is someone else's, and stays.
        if (!levels.empty() && isMountRoot(newFd, levels.front().dev, st.st_dev)) {
            ::close(newFd);
            return -1;
        }
        if (int e = dir.adopt(newFd); e != 0) return e;
        levels.push_back(TreeLevel{st.st_dev, st.st_ino, std::move(name)});
        return 0;
    };
    if (int e = enter(fd, top); e != 0) return std::unexpected(systemError(e));

    // A pass that sees entries but can remove none of them (each one is gone
    // by the time it is unlinked) is not progress; a few of those in a row
    // end the re-reading and leave the answer to rmdir.
    constexpr int idlePassLimit = 3;
    int idlePasses = 0;
    for (;;) {
        ::rewinddir(dir.get());
        bool sawEntry = false;
        bool progress = false;
        bool descended = false;
        for (;;) {
            errno = 0;
            struct dirent* ent = ::readdir(dir.get());
            if (ent == nullptr) {
                if (errno != 0) return std::unexpected(lastError());
                break;
            }
            std::string_view n = ent->d_name;
            if (n == "." || n == "..") continue;
            sawEntry = true;
            const int here = dir.fd();
            int e = unlinkIn(here, ent->d_name, 0);
            if (e == EACCES && !levels.back().madeWritable) {
                // A directory without write permission (a build may have
                // made one read-only): we own it and are removing it, so
                // make it writable once and try again.
                levels.back().madeWritable = true;
                if (::fchmod(here, 0700) == 0) e = unlinkIn(here, ent->d_name, 0);
            }
            if (e == 0) {
                progress = true;
                continue;
            }
            if (e == ENOENT) continue;
            if (e != EISDIR && e != EPERM) return std::unexpected(systemError(e));
            int child = ::openat(here, ent->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) {
                if (errno == ENOENT) continue;
                if (errno == ENOTDIR || errno == ELOOP) {
                    // Replaced by a file or a link since the unlink.
                    if (::unlinkat(here, ent->d_name, 0) == 0) {
                        progress = true;
                        continue;
                    }
                    if (errno == ENOENT) continue;
                }
                return std::unexpected(lastError());
            }
            std::string name = ent->d_name;
            if (e = enter(child, name); e != 0) {
                return std::unexpected(e == -1 ? mountInside(name) : systemError(e));
            }
            descended = true;
            break;
        }
        if (descended) {
            idlePasses = 0;
            continue;
        }
        if (removeTreePassHook != nullptr) removeTreePassHook();
        if (sawEntry) {
            idlePasses = progress ? 0 : idlePasses + 1;
            if (idlePasses < idlePassLimit) continue;
        }
        idlePasses = 0;

        // Empty: remove it from its parent.
        TreeLevel done = std::move(levels.back());
        levels.pop_back();
        if (levels.empty()) {
            dir.reset();
            if (::rmdir(top.c_str()) == 0 || errno == ENOENT) return ok();
            return std::unexpected(lastError());
        }
        int parent = ::openat(dir.fd(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (parent < 0) return std::unexpected(lastError());
        struct stat st {};
        if (::fstat(parent, &st) != 0) {
            int e = errno;
            ::close(parent);
            return std::unexpected(systemError(e));
        }
        if (st.st_dev != levels.back().dev || st.st_ino != levels.back().ino) {
            ::close(parent);
            return std::unexpected(treeMoved());
        }
        if (int e = dir.adopt(parent); e != 0) return std::unexpected(systemError(e));
        int e = unlinkIn(dir.fd(), done.name.c_str(), AT_REMOVEDIR);
        if (e == EACCES && !levels.back().madeWritable) {
            levels.back().madeWritable = true;
            if (::fchmod(dir.fd(), 0700) == 0) e = unlinkIn(dir.fd(), done.name.c_str(), AT_REMOVEDIR);
        }
        if (e != 0 && e != ENOENT) return std::unexpected(systemError(e));
    }
}

}  // namespace

[[nodiscard]] Status removeAll(const std::string& path) {
    if (path.empty()) return ok();
    if (holdsNul(path)) return std::unexpected(pathError("remove", path, invalidArgument()));
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return ok();
    if (errno != EISDIR && errno != EPERM) return std::unexpected(pathError("remove", path, lastError()));
    if (auto removed = removeTree(path); !removed) return std::unexpected(pathError("remove", path, removed.error()));
    return ok();
}

[[nodiscard]] Result<FileInfo> lstatPath(const std::string& path) {
    if (holdsNul(path)) return std::unexpected(pathError("lstat", path, invalidArgument()));
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(pathError("lstat", path, lastError()));
    return infoFromStat(st);
}

[[nodiscard]] Result<FileInfo> statPath(const std::string& path) {
    if (holdsNul(path)) return std::unexpected(pathError("stat", path, invalidArgument()));
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(pathError("stat", path, lastError()));
    return infoFromStat(st);
}

namespace {

// The names of the open directory `fd`, which this takes and closes, in
// ascending byte order; `path` names it in errors.
[[nodiscard]] Result<std::vector<std::string>> namesOf(int fd, const std::string& path) {
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        auto err = pathError("open", path, lastError());
        ::close(fd);
        return std::unexpected(err);
    }
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        struct dirent* ent = ::readdir(dir);
        if (ent == nullptr) {
            if (errno != 0) {
                auto err = pathError("readdir", path, lastError());
                ::closedir(dir);
                return std::unexpected(err);
            }
            break;
        }
        std::string_view n = ent->d_name;
        if (n == "." || n == "..") continue;
        names.emplace_back(n);
    }
    ::closedir(dir);
    // std::string compares as unsigned bytes (char_traits<char>::compare is
    // memcmp), which is the byte order wanted.
    std::sort(names.begin(), names.end());
    return names;
}

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A link (ELOOP under O_NOFOLLOW) or anything but a directory (ENOTDIR
// under O_DIRECTORY) where a folder was to be.
Error folderOpenError(const std::string& path, int e) {
    if (e == ELOOP || e == ENOTDIR) return Error(pathError("open", path, systemError(e)).message(), errNotPlainFolder);
    return pathError("open", path, systemError(e));
}

}  // namespace

[[nodiscard]] Result<std::vector<std::string>> listDir(const std::string& path) {
    if (holdsNul(path)) return std::unexpected(pathError("open", path, invalidArgument()));
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(pathError("open", path, lastError()));
    return namesOf(fd, path);
}

FolderWalk::FolderWalk(std::string root) : root_(std::move(root)) {}

FolderWalk::~FolderWalk() {
    for (std::intptr_t fd : open_) ::close(static_cast<int>(fd));
}

[[nodiscard]] Result<FolderListing> FolderWalk::list(std::string_view folder) {
    if (holdsNul(root_) || folder.find('\0') != std::string_view::npos) {
        return std::unexpected(pathError("open", root_, invalidArgument()));
    }
    std::vector<std::string> parts;
    for (std::string_view rest = folder; !rest.empty();) {
        const std::size_t cut = rest.find('/');
        parts.emplace_back(rest.substr(0, cut));
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    }
    // Keep the descriptors of the components this folder shares with the
    // last one; close the rest.
    std::size_t shared = 0;
    while (shared < parts.size() && shared < names_.size() && parts[shared] == names_[shared]) ++shared;
    while (open_.size() > shared + 1) {
        ::close(static_cast<int>(open_.back()));
        open_.pop_back();
        names_.pop_back();
    }
    std::string path = root_;
    for (std::size_t k = 0; k < names_.size(); ++k) path = joinPath({path, names_[k]});
    if (open_.empty()) {
        const std::string self = finalComponentPath(root_);
        int fd = ::open(self.c_str(), folderFlags);
        if (fd < 0) return std::unexpected(folderOpenError(root_, errno));
        open_.push_back(fd);
    }
    for (std::size_t k = names_.size(); k < parts.size(); ++k) {
        path = joinPath({path, parts[k]});
        int fd = ::openat(static_cast<int>(open_.back()), parts[k].c_str(), folderFlags);
        if (fd < 0) return std::unexpected(folderOpenError(path, errno));
        open_.push_back(fd);
        names_.push_back(parts[k]);
    }
    const int top = static_cast<int>(open_.back());
    struct stat st {};
    if (::fstat(top, &st) != 0) return std::unexpected(pathError("stat", path, lastError()));
    FolderListing listing;
    if (st.st_uid != ::geteuid()) {
        listing.owner = OwnerProblem::otherOwner;
    } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        listing.owner = OwnerProblem::writableByOthers;
    }
    // A descriptor of its own for the listing, read from the start.
    int reading = ::fcntl(top, F_DUPFD_CLOEXEC, 0);
    if (reading < 0) return std::unexpected(pathError("open", path, lastError()));
    if (::lseek(reading, 0, SEEK_SET) != 0) {
        auto err = pathError("open", path, lastError());
        ::close(reading);
        return std::unexpected(err);
    }
    auto names = namesOf(reading, path);
    if (!names) return std::unexpected(names.error());
    listing.names = std::move(*names);
    return listing;
}

[[nodiscard]] Result<std::vector<std::string>> listFolderBelow(const std::string& root, std::string_view folder) {
    // One folder's walk: each component opened relative to the one before.
    FolderWalk walk(root);
    auto listing = walk.list(folder);
    if (!listing) return std::unexpected(listing.error());
    return std::move(listing->names);
}

}  // namespace wexil
