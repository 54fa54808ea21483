/*
 * Makes links and FIFOs with the system calls, reporting a failure as strerror text for the caller
 * to act on.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/links.h"

namespace wexil::test {

// A POSIX link has no directory kind, so the flag goes unused.
PlantedLink plantSymlink(const std::string& target, const std::string& link, bool) {
    if (::symlink(target.c_str(), link.c_str()) != 0) return {LinkSeen::invisible, std::strerror(errno)};
    return {LinkSeen::reparse, "symlink(2)"};
}

bool makeFifo(const std::string& path, std::string& why) {
    if (::mkfifo(path.c_str(), 0600) == 0) return true;
    why = std::strerror(errno);
    return false;
}

}  // namespace wexil::test
