// Runs a program and prints its full 32-bit exit code, which a Linux parent
// of a Wine process cannot see (only the low byte survives there).
// Usage: exit_probe PROGRAM [COMMAND-LINE-REST]
// The child's command line is PROGRAM's own path quoted, a space and the
// rest exactly as given; it inherits the standard handles. After the child
// ends, "exit code 0x%08X" goes to standard error.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fputs("usage: exit_probe PROGRAM [COMMAND-LINE-REST]\n", stderr);
        return 2;
    }
    std::wstring line = L"\"" + std::wstring(argv[1]) + L"\"";
    if (argc > 2) line += L" " + std::wstring(argv[2]);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(argv[1], line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        std::fprintf(stderr, "CreateProcessW failed: %lu\n", GetLastError());
        return 2;
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    std::fprintf(stderr, "exit code 0x%08lX\n", static_cast<unsigned long>(code));
    return 0;
}
