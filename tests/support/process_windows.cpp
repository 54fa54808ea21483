#include "support/process.h"

#include <windows.h>

#include "platform/cmdline.h"
#include "platform/utf16.h"
#include "support/support.h"

namespace wexil::test {

namespace {

std::wstring wide(std::string_view s) {
    std::u16string w = toUtf16(s);
    return std::wstring(w.begin(), w.end());
}

std::string upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return s;
}

HANDLE inheritable(const std::string& path, bool write) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return CreateFileW(wide(path).c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, write ? CREATE_ALWAYS : OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

struct startedProgram::impl {
    tempDir dir;
    HANDLE process = nullptr;
    DWORD pid = 0;
    std::string outPath, errPath;
};

startedProgram::startedProgram(std::unique_ptr<impl> p) : p_(std::move(p)) {}
startedProgram::startedProgram(startedProgram&&) noexcept = default;
startedProgram::~startedProgram() {
    if (p_ && p_->process != nullptr) {
        TerminateProcess(p_->process, 1);
        WaitForSingleObject(p_->process, INFINITE);
        CloseHandle(p_->process);
    }
}

bool startedProgram::ok() const { return p_->process != nullptr; }
std::int64_t startedProgram::pid() const { return p_->pid; }

bool startedProgram::waitForOutput(const std::string& needle) {
    for (int k = 0; k < 2000; ++k) {
        if (readFile(p_->outPath).find(needle) != std::string::npos) return true;
        Sleep(10);
    }
    return false;
}

programEnd startedProgram::wait() {
    programEnd end;
    if (p_->process != nullptr) {
        WaitForSingleObject(p_->process, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(p_->process, &code);
        end.code = code;
        CloseHandle(p_->process);
        p_->process = nullptr;
    }
    end.out = readFile(p_->outPath);
    end.err = readFile(p_->errPath);
    return end;
}

startedProgram startProgram(const std::string& program, const programRun& run) {
    auto p = std::make_unique<startedProgram::impl>();
    p->outPath = p->dir / "out";
    p->errPath = run.mergeOutput ? p->outPath : p->dir / "err";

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
        if (!changed) block += wide(entry) + L'\0';
    }
    FreeEnvironmentStringsW(own);
    for (const auto& c : run.env) {
        if (c.value) block += wide(c.name + "=" + *c.value) + L'\0';
    }
    block += L'\0';

    HANDLE out = inheritable(p->outPath, true);
    HANDLE err = run.mergeOutput ? out : inheritable(p->errPath, true);
    HANDLE in = inheritable("NUL", false);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    if (run.showWindow) {
        si.dwFlags |= STARTF_USESHOWWINDOW;
        si.wShowWindow = static_cast<WORD>(*run.showWindow);
    }
    PROCESS_INFORMATION pi{};
    std::wstring cmd = wide(line);
    if (CreateProcessW(wide(program).c_str(), cmd.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT | run.creationFlags, block.data(), nullptr, &si, &pi)) {
        CloseHandle(pi.hThread);
        p->process = pi.hProcess;
        p->pid = pi.dwProcessId;
    }
    CloseHandle(in);
    CloseHandle(out);
    if (!run.mergeOutput) CloseHandle(err);
    return startedProgram(std::move(p));
}

programEnd runProgram(const std::string& program, const programRun& run) {
    return startProgram(program, run).wait();
}

bool killProcess(std::int64_t pid) {
    HANDLE h = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (h == nullptr) return false;
    BOOL ok = ::TerminateProcess(h, 1);
    ::CloseHandle(h);
    return ok != 0;
}

}  // namespace wexil::test
