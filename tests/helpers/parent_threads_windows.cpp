// A runtime stand-in that reports how many threads its parent process (the
// launcher that started it) has while it runs, and exits with 0.
// Output: one line "parent threads N", N the most seen in a few looks over
// about 50 ms, so a thread the parent starts just after the child still
// counts.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>

namespace {

DWORD parentId() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    DWORD parent = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == GetCurrentProcessId()) parent = entry.th32ParentProcessID;
    }
    CloseHandle(snapshot);
    return parent;
}

int threadsOf(DWORD process) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == process) ++count;
    }
    CloseHandle(snapshot);
    return count;
}

}  // namespace

int main() {
    // Lines end in "\n" as on POSIX, as the fake runtime's do.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    DWORD parent = parentId();
    if (parent == 0) {
        std::fputs("no parent process found\n", stderr);
        return 2;
    }
    int most = 0;
    for (int look = 0; look < 5; ++look) {
        int n = threadsOf(parent);
        if (n > most) most = n;
        Sleep(10);
    }
    std::printf("parent threads %d\n", most);
    return 0;
}
