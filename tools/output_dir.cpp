#include "output_dir.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace wexil::pack {

namespace {

namespace fs = std::filesystem;

constexpr const char* packerFiles[] = {"manifest.cpp", "blobs.S", "node.gz",
                                       "bundle.gz",    "libs.gz", "libs.tar"};

bool isPackerFile(const std::string& name) {
    for (const char* f : packerFiles)
        if (name == f) return true;
    return false;
}

enum class outState { absent, ours, foreign };

outState inspect(const std::string& out) {
    struct stat st;
    if (::lstat(out.c_str(), &st) != 0) return errno == ENOENT ? outState::absent : outState::foreign;
    if (!S_ISDIR(st.st_mode)) return outState::foreign;
    std::error_code ec;
    fs::directory_iterator it(out, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (!isPackerFile(it->path().filename().string())) return outState::foreign;
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) return outState::foreign;
    }
    return ec ? outState::foreign : outState::ours;
}

// Removes a directory the packer filled: its packer files, then itself.
void removeOurs(const std::string& dir) {
    for (const char* f : packerFiles) ::unlink((dir + "/" + f).c_str());
    ::rmdir(dir.c_str());
}

packStatus writeFile(const std::string& path, const std::string& content) {
    auto fail = [&](int err) -> packStatus {
        return std::unexpected("cannot write " + quote(path) + ": " + std::strerror(err));
    };
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return fail(errno);
    std::size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            return fail(err);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return fail(errno);
    // The mode does not depend on the caller's umask.
    if (::chmod(path.c_str(), 0644) != 0) return fail(errno);
    return {};
}

}  // namespace

packStatus publishOutput(const std::string& out, const std::vector<outputFile>& files) {
    outState state = inspect(out);
    if (state == outState::foreign)
        return std::unexpected("the output " + quote(out) +
                               " exists and is not a directory of packer files");

    fs::path parent = fs::path(out).parent_path();
    std::error_code ec;
    if (!parent.empty()) fs::create_directories(parent, ec);
    if (ec)
        return std::unexpected("cannot create " + quote(parent.string()) + ": " + ec.message());

    std::string tmp = out + ".tmp-XXXXXX";
    if (!::mkdtemp(tmp.data()))
        return std::unexpected("cannot create a directory next to " + quote(out) + ": " +
                               std::strerror(errno));
    // mkdtemp makes the directory private; the output is ordinary build data.
    ::chmod(tmp.c_str(), 0755);
    for (const outputFile& f : files) {
        if (auto st = writeFile(tmp + "/" + f.name, f.content); !st) {
            removeOurs(tmp);
            return st;
        }
    }

    if (state == outState::absent) {
        if (::rename(tmp.c_str(), out.c_str()) != 0) {
            int err = errno;
            removeOurs(tmp);
            return std::unexpected("cannot rename to " + quote(out) + ": " + std::strerror(err));
        }
        return {};
    }
    // Swap the new directory with the old one in one step, then remove the
    // old one from its temporary name.
    if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, out.c_str(), RENAME_EXCHANGE) == 0) {
        removeOurs(tmp);
        return {};
    }
    // A file system without the exchange: move the old directory aside first.
    auto fail = [&](int err) -> packStatus {
        removeOurs(tmp);
        return std::unexpected("cannot replace " + quote(out) + ": " + std::strerror(err));
    };
    std::string old = out + ".old-XXXXXX";
    if (!::mkdtemp(old.data())) return fail(errno);
    if (::rename(out.c_str(), old.c_str()) != 0) {
        int err = errno;
        ::rmdir(old.c_str());
        return fail(err);
    }
    if (::rename(tmp.c_str(), out.c_str()) != 0) {
        int err = errno;
        ::rename(old.c_str(), out.c_str());
        return fail(err);
    }
    removeOurs(old);
    return {};
}

void dropStaleOutput(const std::string& out) {
    if (inspect(out) == outState::ours) removeOurs(out);
}

}  // namespace wexil::pack
