#include "platform/owner.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/helpers_posix.h"

namespace wexil {

Result<OwnerProblem> directoryOwnerProblem(const std::string& path) {
    if (holdsNul(path)) return std::unexpected(pathError("lstat", path, invalidArgument()));
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(pathError("lstat", path, lastError()));
    if (st.st_uid != ::geteuid()) return OwnerProblem::otherOwner;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return OwnerProblem::writableByOthers;
    return OwnerProblem::none;
}

}  // namespace wexil
