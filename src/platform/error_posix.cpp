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

}  // namespace

Error systemError(std::int64_t code) { return Error::system(wording(code), code, classify(code)); }

Error invalidArgument() { return systemError(EINVAL); }

}  // namespace wexil
