// Ending a launcher abruptly, as a crash or `kill -9` would.
#include <signal.h>

#include <cstdint>

namespace wexil::test {

bool killProcess(std::int64_t pid) { return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0; }

}  // namespace wexil::test
