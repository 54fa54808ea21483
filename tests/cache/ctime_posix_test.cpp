// The change time for the cache tests' "nothing was written" checks.
#include <sys/stat.h>

#include <string>

namespace wexil::test {

std::string changeTime(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "?";
    return std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
}

}  // namespace wexil::test
