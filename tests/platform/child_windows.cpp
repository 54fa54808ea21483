/*
 * Runs a program as a child through CreateProcessW, with its standard handles on two anonymous
 * pipes. start() builds one quoted command line and keeps the parent's pipe ends, readLine() cuts
 * lines from the output pipe, and wait() fetches the exit code. The process handle stays open
 * after wait() and is closed by the destructor, so reaped_ is what stops a second wait or a late
 * kill.
 */
#include <windows.h>

#include "platform/child.h"
#include "platform/wide_windows.h"

namespace wexil::test {

namespace {

HANDLE h(std::intptr_t v) { return reinterpret_cast<HANDLE>(v); }
std::intptr_t v(HANDLE h) { return reinterpret_cast<std::intptr_t>(h); }

// One argument quoted as the C runtime parses it back: backslashes are
// literal except before a double quote, where they are doubled.
std::wstring quoteArg(const std::wstring& arg) {
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // n backslashes before a quote become 2n, plus one that escapes the quote itself. The
        // argument a\"b has n = 1 and so gets three backslashes before its quote.
        if (c == L'"') backslashes = backslashes * 2 + 1;
        out.append(backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    // Trailing backslashes stand before the closing quote, so they are doubled too; otherwise the
    // last one would escape it and the next argument would run into this one.
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

}  // namespace

childProcess::~childProcess() {
    if (process_ != -1 && !reaped_) {
        kill();
        wait();
    }
    if (process_ != -1) ::CloseHandle(h(process_));
    if (toChild_ != -1) ::CloseHandle(h(toChild_));
    if (fromChild_ != -1) ::CloseHandle(h(fromChild_));
}

bool childProcess::start(const std::string& program, const std::vector<std::string>& args) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE inRead, inWrite, outRead, outWrite;
    if (!::CreatePipe(&inRead, &inWrite, &sa, 0)) return error_ = "CreatePipe failed", false;
    if (!::CreatePipe(&outRead, &outWrite, &sa, 0)) {
        ::CloseHandle(inRead), ::CloseHandle(inWrite);
        return error_ = "CreatePipe failed", false;
    }
    // Only the child's ends are inherited.
    ::SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);

    std::wstring wprogram = wideString(program);
    std::wstring cmd = quoteArg(wprogram);
    for (const auto& a : args) cmd += L" " + quoteArg(wideString(a));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = inRead;
    si.hStdOutput = outWrite;
    si.hStdError = outWrite;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write to the command line, hence the mutable cmd.data(). The TRUE lets
    // the child inherit the handles named in si.
    BOOL ok = ::CreateProcessW(wprogram.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    // Read before the CloseHandle calls, which could replace the thread's last error.
    DWORD err = ::GetLastError();
    ::CloseHandle(inRead);
    ::CloseHandle(outWrite);
    if (!ok) {
        ::CloseHandle(inWrite), ::CloseHandle(outRead);
        error_ = "CreateProcessW failed with " + std::to_string(err);
        return false;
    }
    ::CloseHandle(pi.hThread);
    process_ = v(pi.hProcess);
    toChild_ = v(inWrite);
    fromChild_ = v(outRead);
    return true;
}

std::string childProcess::readLine() {
    for (;;) {
        if (auto nl = buffered_.find('\n'); nl != std::string::npos) {
            std::string line = buffered_.substr(0, nl);
            buffered_.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        char buf[256];
        DWORD n = 0;
        // ReadFile fails with a broken pipe once the last writing end is closed, so failure is the
        // usual end of output. That needs start() to have closed its own copy of outWrite.
        if (!::ReadFile(h(fromChild_), buf, sizeof buf, &n, nullptr) || n == 0) {
            std::string rest = std::move(buffered_);
            buffered_.clear();
            return rest;
        }
        buffered_.append(buf, n);
    }
}

void childProcess::closeStdin() {
    if (toChild_ != -1) ::CloseHandle(h(toChild_));
    toChild_ = -1;
}

void childProcess::kill() {
    // The second argument becomes the exit code that wait() then returns.
    if (process_ != -1 && !reaped_) ::TerminateProcess(h(process_), 137);
}

int childProcess::wait() {
    if (process_ == -1 || reaped_) return -1;
    ::WaitForSingleObject(h(process_), INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(h(process_), &code);
    reaped_ = true;
    // Codes from 0x80000000 up come out negative: 0xC0000005 is returned as -1073741819.
    return static_cast<int>(code);
}

}  // namespace wexil::test
