// Delivers a console control event to one process the way the system does:
// a thread of that process starts at kernelbase!CtrlRoutine with the event
// number as its argument, which runs the process's handlers in order, under
// the console's handler-list lock.
// Usage: ctrl_event PID EVENT   (EVENT: 0 Ctrl-C, 1 Ctrl-Break, 2 close,
//                                5 logoff, 6 shutdown)
// Ends with 0 once the thread has started (it does not wait for it: a
// handler for close, logoff or shutdown may never return), otherwise with 2
// and the failing step on standard error.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: ctrl_event PID EVENT\n", stderr);
        return 2;
    }
    DWORD pid = static_cast<DWORD>(std::strtoul(argv[1], nullptr, 10));
    DWORD event = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10));
    // kernelbase is mapped at the same address in every process of a boot.
    HMODULE kernelbase = GetModuleHandleW(L"kernelbase.dll");
    FARPROC routine = kernelbase != nullptr ? GetProcAddress(kernelbase, "CtrlRoutine") : nullptr;
    if (routine == nullptr) {
        std::fprintf(stderr, "kernelbase!CtrlRoutine not found: %lu\n", GetLastError());
        return 2;
    }
    HANDLE process = OpenProcess(PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION | PROCESS_VM_OPERATION |
                                     PROCESS_VM_WRITE | PROCESS_VM_READ,
                                 FALSE, pid);
    if (process == nullptr) {
        std::fprintf(stderr, "OpenProcess %lu failed: %lu\n", pid, GetLastError());
        return 2;
    }
    HANDLE thread = CreateRemoteThread(process, nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void (*)()>(routine)),
                                       reinterpret_cast<void*>(static_cast<ULONG_PTR>(event)), 0, nullptr);
    if (thread == nullptr) {
        std::fprintf(stderr, "CreateRemoteThread failed: %lu\n", GetLastError());
        CloseHandle(process);
        return 2;
    }
    CloseHandle(thread);
    CloseHandle(process);
    return 0;
}
