// The cache's lock files on Windows, with the exact CreateFileW flags and
// LockFileEx/UnlockFileEx semantics the cache relies on.
#include <windows.h>
#include <winternl.h>

#include "platform/lock.h"
#include "platform/lock_checks.h"
#include "platform/open_checks.h"
#include "platform/safe_open.h"
#include "platform/wide_windows.h"

namespace wexil {

namespace {

using LockFileExProc = BOOL(WINAPI*)(HANDLE, DWORD, DWORD, DWORD, DWORD, LPOVERLAPPED);
using UnlockFileExProc = BOOL(WINAPI*)(HANDLE, DWORD, DWORD, DWORD, LPOVERLAPPED);

// LockFileEx and UnlockFileEx are taken from kernel32.dll by name on first
// use and kept for the run (the static is initialised once, thread-safely).
struct LockProcs {
    LockFileExProc lock = nullptr;
    UnlockFileExProc unlock = nullptr;
};

const LockProcs& procs() {
    static const LockProcs p = [] {
        LockProcs r;
        if (HMODULE k32 = ::GetModuleHandleW(L"kernel32.dll"); k32 != nullptr) {
            r.lock = reinterpret_cast<LockFileExProc>(reinterpret_cast<void*>(::GetProcAddress(k32, "LockFileEx")));
            r.unlock =
                reinterpret_cast<UnlockFileExProc>(reinterpret_cast<void*>(::GetProcAddress(k32, "UnlockFileEx")));
        }
        return r;
    }();
    return p;
}

// NtSetInformationFile with FileReplaceCompletionInformation and an empty
// port removes a file object's binding to an I/O completion port (Windows
// 8.1 and later). Our lock handles are synchronous and never bound, so this
// is a guard for a handle that came from elsewhere; where the system lacks
// the call or the class, there is nothing it could have bound either.
// unbindCompletionPort does that to `file`'s handle and returns the handle.
using NtSetInformationFileProc = LONG(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
constexpr ULONG fileReplaceCompletionInformation = 61;
struct CompletionInfo {
    HANDLE port;
    PVOID key;
};

HANDLE unbindCompletionPort(File& file) {
    HANDLE h = reinterpret_cast<HANDLE>(file.native());
    static const NtSetInformationFileProc setInfo = [] {
        HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
        if (ntdll == nullptr) return NtSetInformationFileProc{};
        return reinterpret_cast<NtSetInformationFileProc>(
            reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtSetInformationFile")));
    }();
    if (setInfo != nullptr) {
        IO_STATUS_BLOCK iosb{};
        CompletionInfo info{nullptr, nullptr};
        (void)setInfo(h, &iosb, &info, sizeof info, fileReplaceCompletionInformation);
    }
    return h;
}

// The OVERLAPPED that places a lock at `offset`.
OVERLAPPED at(std::uint64_t offset) {
    OVERLAPPED o{};
    o.Offset = static_cast<DWORD>(offset);
    o.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return o;
}

}  // namespace

[[nodiscard]] Result<File> openLockFile(const std::string& path) {
    auto name = widePath(path);
    if (!name) return std::unexpected(pathError("open", path, name.error()));
    // Read and write access, shared for reading and writing but not for
    // deletion (nobody removes or renames a lock file someone holds open);
    // created when absent and opened untouched when present; a reparse point
    // opened as itself, never followed; synchronous.
    HANDLE h = ::CreateFileW(name->c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT | FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        Error openErr = lastError();
        // A link to a directory is itself a directory object, which these
        // flags cannot open. Name it as the link it is, as for a link to a
        // file, rather than with the system's "access denied".
        if (auto reparse = hasReparsePoint(path); reparse && *reparse == ReparseState::reparsePoint) {
            return std::unexpected(errorf("unsafe cache lock file %s", {path}));
        }
        return std::unexpected(pathError("open", path, openErr));
    }
    File file(reinterpret_cast<std::intptr_t>(h), path);

    return checkOpenedFile(std::move(file), path, "unsafe cache lock file %s", "unsafe cache lock file %s");
}

[[nodiscard]] Status lockFile(File& file, bool blocking, LockRegion region) {
    const LockProcs& p = procs();
    if (p.lock == nullptr) return std::unexpected(Error("LockFileEx is not available in kernel32.dll"));
    DWORD flags = (region.shared ? 0 : LOCKFILE_EXCLUSIVE_LOCK) | (blocking ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    OVERLAPPED overlapped = at(region.offset);
    HANDLE h = unbindCompletionPort(file);
    if (p.lock(h, flags, 0, 1, 0, &overlapped)) return ok();
    DWORD code = ::GetLastError();
    if (!blocking && code == ERROR_LOCK_VIOLATION) return std::unexpected(errLockBusy);
    return std::unexpected(pathError("lock", file.path(), systemError(code)));
}

[[nodiscard]] Status unlockFile(File& file, LockRegion region) {
    const LockProcs& p = procs();
    if (p.unlock == nullptr) return std::unexpected(Error("UnlockFileEx is not available in kernel32.dll"));
    OVERLAPPED overlapped = at(region.offset);
    HANDLE h = unbindCompletionPort(file);
    if (p.unlock(h, 0, 1, 0, &overlapped)) return ok();
    return std::unexpected(pathError("unlock", file.path(), lastError()));
}

// Lock files are opened without FILE_SHARE_DELETE: while one is open, the
// system refuses to delete it or rename anything over it, so the file at the
// path is always the one this handle holds.
[[nodiscard]] Result<LockedFilePlace> lockedFileAtPath(const File&, const std::string&) { return LockedFilePlace::same; }

}  // namespace wexil
