#include <windows.h>

#include <string>

#include "platform/error.h"
#include "platform/utf16.h"

namespace wexil {

namespace {

Condition classify(std::int64_t code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND: case ERROR_PATH_NOT_FOUND: case ERROR_BAD_NETPATH:
            return Condition::notFound;
        case ERROR_ACCESS_DENIED: return Condition::permission;
        case ERROR_FILE_EXISTS: case ERROR_ALREADY_EXISTS: return Condition::exists;
        case ERROR_INVALID_PARAMETER: case ERROR_INVALID_NAME: return Condition::invalidArgument;
        default: return Condition::other;
    }
}

// The system's message for the code in the user's language, converted to
// UTF-8 and made one line: Windows ends its messages with ".\r\n".
std::string wording(std::int64_t code) {
    wchar_t* buf = nullptr;
    DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string s;
    if (n != 0 && buf != nullptr) {
        s = fromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(buf), n));
    }
    if (buf != nullptr) ::LocalFree(buf);
    for (char& c : s) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '.')) s.pop_back();
    if (s.empty()) {
        s = "winapi error #";
        s += std::to_string(code);
    }
    return s;
}

}  // namespace

Error systemError(std::int64_t code) { return Error::system(wording(code), code, classify(code)); }

Error invalidArgument() { return systemError(ERROR_INVALID_NAME); }

}  // namespace wexil
