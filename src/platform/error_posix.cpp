#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/error.h"

namespace wexil {

namespace {

Condition classify(std::int64_t code) {
    switch (code) {
        case ENOENT: case ENOTDIR: return Condition::notFound;
        case EACCES: case EPERM: return Condition::permission;
        case EEXIST: return Condition::exists;
        case EINVAL: return Condition::invalidArgument;
        default: return Condition::other;
    }
}

// The system's wording on one line, without a final full stop (glibc's
// texts have none, but other C libraries may).
std::string wording(std::int64_t code) {
    char buf[256];
    // GNU strerror_r returns a pointer that need not be `buf`.
    const char* text = strerror_r(static_cast<int>(code), buf, sizeof buf);
    std::string s = text != nullptr ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.')) s.pop_back();
    if (s.empty()) {
        s = "errno ";
        s += std::to_string(code);
    }
    return s;
}

// A process out of descriptors is told the limit it ran into, so that
// the line says what to raise.
std::string withLimit(std::int64_t code, std::string text) {
    struct rlimit limit {};
    if (code != EMFILE || ::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return text;
    return text + " (the limit on open files, RLIMIT_NOFILE, is " + std::to_string(limit.rlim_cur) + ")";
}

}  // namespace

Error systemError(std::int64_t code) { return Error::system(withLimit(code, wording(code)), code, classify(code)); }

Error invalidArgument() { return systemError(EINVAL); }

}  // namespace wexil
