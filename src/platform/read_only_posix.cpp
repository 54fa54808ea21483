// Read-only trees on POSIX: each folder and file is opened without
// following a link and changed through its descriptor, so a link planted in
// the tree can never lend its target to the change.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <vector>

#include "platform/helpers_posix.h"
#include "platform/read_only.h"

namespace wexil {

namespace {

// A descriptor that closes itself.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

Error strangerError(const std::string& path) { return errorf("%s is neither a file nor a folder", {path}); }

// Clears the write bits of the object open as `fd`.
[[nodiscard]] Status dropWriteBits(int fd, const std::string& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(pathError("stat", path, lastError()));
    if (::fchmod(fd, st.st_mode & 07555) != 0) return std::unexpected(pathError("chmod", path, lastError()));
    return ok();
}

// The names in the folder open as `fd`, read through a descriptor of its
// own so that `fd` stays open for the walk.
[[nodiscard]] Result<std::vector<std::string>> namesIn(int fd, const std::string& path) {
    int listing = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return std::unexpected(pathError("open", path, lastError()));
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
        auto err = pathError("open", path, lastError());
        ::close(listing);
        return std::unexpected(err);
    }
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        struct dirent* ent = ::readdir(dir);
        if (ent == nullptr) break;
        std::string_view n = ent->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
    const int readErr = errno;
    ::closedir(dir);
    if (readErr != 0) return std::unexpected(pathError("readdir", path, systemError(readErr)));
    return names;
}

// The folder open as `fd` and everything below it; the folder itself last,
// so that a walk cut short leaves it as it was.
[[nodiscard]] Status sealFolder(int fd, const std::string& path) {
    auto names = namesIn(fd, path);
    if (!names) return std::unexpected(names.error());
    for (const std::string& name : *names) {
        const std::string child = path + "/" + name;
        struct stat st {};
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return std::unexpected(pathError("lstat", child, lastError()));
        }
        if (S_ISDIR(st.st_mode)) {
            Descriptor sub(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub.get() < 0) return std::unexpected(pathError("open", child, lastError()));
            if (auto s = sealFolder(sub.get(), child); !s) return s;
        } else if (S_ISREG(st.st_mode)) {
            // O_NONBLOCK: should a FIFO take the file's place meanwhile, the
            // open does not wait for a writer; the check below refuses it.
            Descriptor file(::openat(fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (file.get() < 0) return std::unexpected(pathError("open", child, lastError()));
            struct stat opened {};
            if (::fstat(file.get(), &opened) != 0) return std::unexpected(pathError("stat", child, lastError()));
            if (!S_ISREG(opened.st_mode)) return std::unexpected(strangerError(child));
            if (auto s = dropWriteBits(file.get(), child); !s) return s;
        } else {
            return std::unexpected(strangerError(child));
        }
    }
    return dropWriteBits(fd, path);
}

}  // namespace

[[nodiscard]] Status makeTreeReadOnly(const std::string& dir) {
    if (holdsNul(dir)) return std::unexpected(pathError("open", dir, invalidArgument()));
    Descriptor top(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (top.get() < 0) {
        if (errno == ENOTDIR || errno == ELOOP) return std::unexpected(strangerError(dir));
        return std::unexpected(pathError("open", dir, lastError()));
    }
    return sealFolder(top.get(), dir);
}

}  // namespace wexil
