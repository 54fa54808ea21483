#include "support/process.h"

#include <windows.h>

#include "platform/cmdline.h"
#include "platform/utf16.h"
#include "platform/wide_windows.h"
#include "support/support.h"

namespace wexil::test {

namespace {

std::string upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return s;
}

HANDLE inheritable(const std::string& path, bool write) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return CreateFileW(wideString(path).c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, write ? CREATE_ALWAYS : OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The failure of `step`, with GetLastError's reason; read right after the
// call.
[[nodiscard]] Status failure(const std::string& step) { return std::unexpected(wrapf("%s: %w", {step}, lastError())); }

}  // namespace

void platform::reap(std::intptr_t process, ProgramEnd& end) {
    HANDLE h = reinterpret_cast<HANDLE>(process);
    WaitForSingleObject(h, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(h, &code);
    end.code = code;
    CloseHandle(h);
}

[[nodiscard]] Status platform::start(const std::string& program, const ProgramRun& run, StartedProgram::state& s) {
    std::string line;
    if (run.rawTail && run.rawWhole) {
        line = *run.rawTail;
    } else {
        line = "\"" + program + "\"";
        if (run.rawTail) {
            line += " " + *run.rawTail;
        } else if (!run.args.empty()) {
            line += " " + buildCommandLine(run.args);
        }
    }

    std::wstring block;
    wchar_t* own = GetEnvironmentStringsW();
    for (const wchar_t* e = own; *e != 0; e += wcslen(e) + 1) {
        std::string entry = fromUtf16(reinterpret_cast<const char16_t*>(e));
        std::string name = upper(entry.substr(0, entry.find('=', entry.starts_with('=') ? 1 : 0)));
        bool changed = false;
        for (const auto& c : run.env) changed = changed || upper(c.name) == name;
        if (!changed) block += wideString(entry) + L'\0';
    }
    FreeEnvironmentStringsW(own);
    for (const auto& c : run.env) {
        if (c.value) block += wideString(c.name + "=" + *c.value) + L'\0';
    }
    block += L'\0';

    OwnedHandle in(inheritable("NUL", false));
    if (!in.valid()) return failure("open NUL");
    OwnedHandle out(inheritable(s.outPath, true));
    if (!out.valid()) return failure("open " + s.outPath);
    OwnedHandle errFile;
    if (!run.mergeOutput) {
        errFile = OwnedHandle(inheritable(s.errPath, true));
        if (!errFile.valid()) return failure("open " + s.errPath);
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in.get();
    si.hStdOutput = out.get();
    si.hStdError = run.mergeOutput ? out.get() : errFile.get();
    if (run.showWindow) {
        si.dwFlags |= STARTF_USESHOWWINDOW;
        si.wShowWindow = static_cast<WORD>(*run.showWindow);
    }
    PROCESS_INFORMATION pi{};
    std::wstring cmd = wideString(line);
    if (!CreateProcessW(wideString(program).c_str(), cmd.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT | run.creationFlags, block.data(), nullptr, &si, &pi)) {
        return failure("CreateProcessW");
    }
    CloseHandle(pi.hThread);
    s.process = reinterpret_cast<std::intptr_t>(pi.hProcess);
    s.pid = pi.dwProcessId;
    return ok();
}

bool killProcess(std::int64_t pid) {
    HANDLE h = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (h == nullptr) return false;
    BOOL ok = ::TerminateProcess(h, 1);
    ::CloseHandle(h);
    return ok != 0;
}

}  // namespace wexil::test
