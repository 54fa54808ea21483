#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/env.h"
#include "platform/helpers_posix.h"

extern char** environ;

namespace wexil {

std::optional<std::string> getEnv(std::string_view name) {
    std::string n(name);
    if (holdsNul(n)) return std::nullopt;
    const char* v = std::getenv(n.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

std::vector<std::string> environmentList() {
    std::vector<std::string> out;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
    return out;
}

[[nodiscard]] Result<std::string> selfPath() {
    // readlink gives no length up front: grow until the result fits with
    // room to spare (a result that fills the buffer may be cut short).
    std::vector<char> buf(256);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return std::unexpected(lastError());
        if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<std::size_t>(n));
        buf.resize(buf.size() * 2);
    }
}

}  // namespace wexil
