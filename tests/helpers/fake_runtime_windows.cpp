// The fake runtime for Windows; see fake_runtime.h. It parses its command
// line with CommandLineToArgvW, the system's parser and not the launcher's,
// so the launcher's encoding is checked against an independent reader, and
// prints the raw command line as well.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include <atomic>

#include "fake_runtime.h"
#include "platform/utf16.h"

namespace {

std::atomic<int> interrupts{0};

BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    interrupts.fetch_add(1);
    return TRUE;
}

std::string utf8(const wchar_t* s) { return wexil::fromUtf16(reinterpret_cast<const char16_t*>(s)); }

}  // namespace

int main() {
    // Lines end in "\n" as on POSIX, so tests compare the same bytes.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    const wchar_t* raw = GetCommandLineW();
    std::vector<std::string> args;
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(raw, &argc);
    for (int k = 0; argv != nullptr && k < argc; ++k) args.push_back(utf8(argv[k]));
    LocalFree(argv);

    std::vector<std::string> env;
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* e = block; e != nullptr && *e != 0; e += wcslen(e) + 1) env.push_back(utf8(e));
    FreeEnvironmentStringsW(block);

    fake::Options o = fake::parse(args);
    if (!o.quiet) fake::line(stdout, "raw " + wexil::quote(utf8(raw)));
    fake::report(o, args, env);
    if (o.console) {
        DWORD ids[16];
        fake::line(stdout, "console " + std::to_string(GetConsoleProcessList(ids, 16)));
        STARTUPINFOW si{};
        si.cb = sizeof si;
        GetStartupInfoW(&si);
        fake::line(stdout, (si.dwFlags & STARTF_USESHOWWINDOW) != 0 ? "show " + std::to_string(si.wShowWindow)
                                                                    : std::string("show default"));
    }

    if (o.countInterrupts > 0) {
        SetConsoleCtrlHandler(onConsoleEvent, TRUE);
        fake::line(stdout, "ready");
        int reported = 0;
        for (int waited = 0; reported < o.countInterrupts && waited < 3000; ++waited) {
            for (int n = interrupts.load(); reported < n;) fake::line(stdout, "interrupt " + std::to_string(++reported));
            if (reported < o.countInterrupts) Sleep(10);
        }
        Sleep(300);
        int n = interrupts.load();
        fake::line(stdout, "interrupts " + std::to_string(n));
        ExitProcess(static_cast<UINT>(40 + n));
    }
    if (o.sleepMs > 0) Sleep(static_cast<DWORD>(o.sleepMs));
    ExitProcess(o.exitCode);
}
