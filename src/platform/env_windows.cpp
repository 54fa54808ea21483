#include <windows.h>

#include <vector>

#include "platform/env.h"
#include "platform/wide_windows.h"

namespace wexil {

std::optional<std::string> getEnv(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    std::wstring wname = wideString(name);
    std::vector<wchar_t> buf(256);
    for (;;) {
        // An empty value and an unset variable both return 0; only the
        // last error tells them apart.
        ::SetLastError(ERROR_SUCCESS);
        DWORD n = ::GetEnvironmentVariableW(wname.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (n < buf.size()) return narrowString(buf.data(), n);
        buf.resize(n);  // n counts the terminating NUL when the buffer was short
    }
}

std::vector<std::string> environmentList() {
    std::vector<std::string> out;
    wchar_t* block = ::GetEnvironmentStringsW();
    if (block == nullptr) return out;
    for (const wchar_t* p = block; *p != L'\0';) {
        std::size_t len = 0;
        while (p[len] != L'\0') ++len;
        out.push_back(narrowString(p, len));
        p += len + 1;
    }
    ::FreeEnvironmentStringsW(block);
    return out;
}

[[nodiscard]] Result<std::string> selfPath() {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return std::unexpected(lastError());
        // A result that fills the buffer was cut short (the call says
        // ERROR_INSUFFICIENT_BUFFER on current systems, nothing on old ones).
        if (n < buf.size()) return narrowString(buf.data(), n);
        buf.resize(buf.size() * 2);
    }
}

}  // namespace wexil
