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
#include "platform/pathstyle.h"

namespace wexil {

const char pathSeparator = '/';
const pathStyle nativePathStyle = pathStyle::posix;

namespace {

Error lastError() { return systemError(errno); }

// A path reaches the system as a C string: a NUL inside would silently cut
// it short and name another file.
bool holdsNul(const std::string& path) { return path.find('\0') != std::string::npos; }

fileInfo infoFromStat(const struct stat& st) {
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
    return fileInfo{mode, static_cast<std::int64_t>(st.st_size)};
}

int fdOf(std::intptr_t h) { return static_cast<int>(h); }

}  // namespace

File::File(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}

File::File(File&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) { other.handle_ = -1; }

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (isOpen()) ::close(fdOf(handle_));
        handle_ = other.handle_;
        path_ = std::move(other.path_);
        other.handle_ = -1;
    }
    return *this;
}

File::~File() {
    if (isOpen()) ::close(fdOf(handle_));
}

bool File::isOpen() const { return handle_ >= 0; }

Result<std::size_t> File::read(std::span<std::byte> buf) {
    for (;;) {
        ssize_t n = ::read(fdOf(handle_), buf.data(), buf.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(pathError("read", path_, lastError()));
    }
}

Status File::writeAll(std::span<const std::byte> buf) {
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

Status File::sync() {
    if (::fsync(fdOf(handle_)) != 0) return std::unexpected(pathError("sync", path_, lastError()));
    return ok();
}

Result<fileInfo> File::stat() const {
    struct stat st {};
    if (::fstat(fdOf(handle_), &st) != 0) return std::unexpected(pathError("stat", path_, lastError()));
    return infoFromStat(st);
}

Status File::close() {
    if (!isOpen()) return std::unexpected(pathError("close", path_, systemError(EBADF)));
    int fd = fdOf(handle_);
    handle_ = -1;
    // Linux releases the descriptor even when close reports an error (EINTR
    // included), so it is never retried.
    if (::close(fd) != 0) return std::unexpected(pathError("close", path_, lastError()));
    return ok();
}

Result<File> createExclusive(const std::string& path, std::uint32_t perm) {
    if (holdsNul(path)) return std::unexpected(pathError("create", path, invalidArgument()));
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(perm));
    if (fd < 0) return std::unexpected(pathError("create", path, lastError()));
    return File(fd, path);
}

Result<std::string> userCacheDir() {
    if (auto xdg = getEnv("XDG_CACHE_HOME"); xdg && !xdg->empty() && (*xdg)[0] == '/') return *xdg;
    auto home = getEnv("HOME");
    if (!home || home->empty()) return std::unexpected(Error("neither $XDG_CACHE_HOME nor $HOME is defined"));
    if ((*home)[0] != '/') return std::unexpected(Error("$HOME is not an absolute path"));
    return joinPath({*home, ".cache"});
}

Status makeDir(const std::string& path, std::uint32_t perm) {
    if (holdsNul(path)) return std::unexpected(pathError("mkdir", path, invalidArgument()));
    if (::mkdir(path.c_str(), static_cast<mode_t>(perm)) != 0) {
        return std::unexpected(pathError("mkdir", path, lastError()));
    }
    return ok();
}

Status setMode(const std::string& path, std::uint32_t perm) {
    if (holdsNul(path)) return std::unexpected(pathError("chmod", path, invalidArgument()));
    if (::chmod(path.c_str(), static_cast<mode_t>(perm & 07777)) != 0) {
        return std::unexpected(pathError("chmod", path, lastError()));
    }
    return ok();
}

Status renameNoReplace(const std::string& from, const std::string& to) {
    if (holdsNul(from) || holdsNul(to)) return std::unexpected(pathError("rename", from, to, invalidArgument()));
    // rename(2) would silently replace an empty directory at `to`. A file
    // system without RENAME_NOREPLACE fails here (EINVAL); that error is the
    // answer, since the replacing rename is exactly what must not happen.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        return std::unexpected(pathError("rename", from, to, lastError()));
    }
    return ok();
}

Status removeFile(const std::string& path) {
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

// Removes `name` in the directory `dirfd` with everything under it. The
// directory is opened with O_NOFOLLOW|O_DIRECTORY, so a link is never
// entered: it fails that open and is unlinked as itself. A name that is
// already gone counts as removed.
int removeTreeAt(int dirfd, const char* name) {
    if (::unlinkat(dirfd, name, 0) == 0 || errno == ENOENT) return 0;
    if (errno != EISDIR && errno != EPERM) return errno;

    int fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return 0;
        if (errno == ENOTDIR || errno == ELOOP) {
            // Replaced by a file or a link since the unlink: remove that.
            if (::unlinkat(dirfd, name, 0) == 0 || errno == ENOENT) return 0;
        }
        return errno;
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        int e = errno;
        ::close(fd);
        return e;
    }
    int firstErr = 0;
    bool triedChmod = false;
    for (;;) {
        errno = 0;
        struct dirent* ent = ::readdir(dir);
        if (ent == nullptr) {
            if (errno != 0 && firstErr == 0) firstErr = errno;
            break;
        }
        std::string_view n = ent->d_name;
        if (n == "." || n == "..") continue;
        int e = removeTreeAt(fd, ent->d_name);
        if (e == EACCES && !triedChmod) {
            // A directory without write permission (a build may have made
            // one read-only): we own it and are removing it, so make it
            // writable once and try again.
            triedChmod = true;
            if (::fchmod(fd, 0700) == 0) e = removeTreeAt(fd, ent->d_name);
        }
        if (e != 0 && firstErr == 0) firstErr = e;
    }
    ::closedir(dir);
    if (firstErr != 0) return firstErr;
    if (::unlinkat(dirfd, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return 0;
    return errno;
}

}  // namespace

Status removeAll(const std::string& path) {
    if (path.empty()) return ok();
    if (holdsNul(path)) return std::unexpected(pathError("remove", path, invalidArgument()));
    if (int e = removeTreeAt(AT_FDCWD, path.c_str()); e != 0) {
        return std::unexpected(pathError("remove", path, systemError(e)));
    }
    return ok();
}

Result<fileInfo> lstatPath(const std::string& path) {
    if (holdsNul(path)) return std::unexpected(pathError("lstat", path, invalidArgument()));
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(pathError("lstat", path, lastError()));
    return infoFromStat(st);
}

Result<fileInfo> statPath(const std::string& path) {
    if (holdsNul(path)) return std::unexpected(pathError("stat", path, invalidArgument()));
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(pathError("stat", path, lastError()));
    return infoFromStat(st);
}

Result<std::vector<std::string>> listDir(const std::string& path) {
    if (holdsNul(path)) return std::unexpected(pathError("open", path, invalidArgument()));
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(pathError("open", path, lastError()));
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

}  // namespace wexil
