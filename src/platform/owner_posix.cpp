#include "platform/owner.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <vector>

#include "platform/helpers_posix.h"

namespace wexil {

[[nodiscard]] Result<OwnerProblem> directoryOwnerProblem(const std::string& path) {
    if (holdsNul(path)) return std::unexpected(pathError("lstat", path, invalidArgument()));
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(pathError("lstat", path, lastError()));
    if (st.st_uid != ::geteuid()) return OwnerProblem::otherOwner;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return OwnerProblem::writableByOthers;
    return OwnerProblem::none;
}

namespace {

// Why `st` lets someone other than the user and root change what lies below
// it; a link's own mode means nothing, only its owner counts.
std::optional<OwnerProblem> ancestorProblem(const struct stat& st) {
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) return OwnerProblem::otherOwner;
    if (S_ISLNK(st.st_mode)) return std::nullopt;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) return OwnerProblem::writableByOthers;
    return std::nullopt;
}

// "/", "/a", "/a/b", ... for "/a/b/c", without "/a/b/c" itself.
std::vector<std::string> prefixesAbove(const std::string& path) {
    std::vector<std::string> out{"/"};
    std::size_t at = 1;
    for (;;) {
        while (at < path.size() && path[at] == '/') ++at;
        std::size_t end = path.find('/', at);
        if (end == std::string::npos) break;
        std::size_t next = end;
        while (next < path.size() && path[next] == '/') ++next;
        if (next == path.size()) break;  // only separators after it: the last component
        std::string_view comp(path.data() + at, end - at);
        if (comp != ".") out.push_back(path.substr(0, end));
        at = end;
    }
    return out;
}

}  // namespace

[[nodiscard]] Result<std::optional<UnsafeAncestor>> findUnsafeAncestor(const std::string& path) {
    if (holdsNul(path)) return std::unexpected(pathError("lstat", path, invalidArgument()));
    for (const std::string& prefix : prefixesAbove(path)) {
        struct stat st {};
        if (::lstat(prefix.c_str(), &st) != 0) {
            // The rest is made by the cache itself, owner-only; a file in the
            // way fails that making with its own cause.
            if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
            return std::unexpected(pathError("lstat", prefix, lastError()));
        }
        if (auto problem = ancestorProblem(st)) return UnsafeAncestor{prefix, *problem};
        if (!S_ISLNK(st.st_mode)) continue;
        // The directories the link leads through count as much as those
        // its name is in.
        std::unique_ptr<char, decltype(&std::free)> real(::realpath(prefix.c_str(), nullptr), &std::free);
        if (!real) {
            if (errno == ENOENT) return std::nullopt;
            return std::unexpected(pathError("realpath", prefix, lastError()));
        }
        std::string target = real.get();
        std::vector<std::string> chain = prefixesAbove(target);
        if (target != "/") chain.push_back(target);
        for (const std::string& dir : chain) {
            if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(pathError("lstat", dir, lastError()));
            if (auto problem = ancestorProblem(st)) return UnsafeAncestor{dir, *problem};
        }
    }
    return std::nullopt;
}

}  // namespace wexil
