// Ending a launcher abruptly, as Task Manager's "End task" would.
#include <windows.h>

#include <cstdint>

namespace wexil::test {

bool killProcess(std::int64_t pid) {
    HANDLE h = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (h == nullptr) return false;
    BOOL ok = ::TerminateProcess(h, 1);
    ::CloseHandle(h);
    return ok != 0;
}

}  // namespace wexil::test
