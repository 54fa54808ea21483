// Helpers shared by the Windows implementation files (included only by
// *_windows.cpp): path conversion to wchar_t, the thread's last error and a
// handle that closes itself.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error.h"
#include "platform/utf16.h"

namespace wexil {

// mingw's wchar_t holds UTF-16 units, like char16_t.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

// `s` as a NUL-free wide string for a system call; "invalid argument" when
// it holds a NUL.
[[nodiscard]] inline Result<std::wstring> widePath(std::string_view s) {
    auto w = toWidePath(s);
    if (!w) return std::unexpected(w.error());
    return std::wstring(reinterpret_cast<const wchar_t*>(w->data()), w->size());
}

inline std::wstring wideString(std::string_view s) {
    auto w = toUtf16(s);
    return std::wstring(reinterpret_cast<const wchar_t*>(w.data()), w.size());
}

inline std::string narrowString(const wchar_t* s, std::size_t n) {
    return fromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(s), n));
}

inline std::string narrowString(const std::wstring& s) { return narrowString(s.data(), s.size()); }

// The error for the calling thread's last error code; read it right after
// the failed call.
inline Error lastError() { return systemError(static_cast<std::int64_t>(::GetLastError())); }

// A kernel handle owned by one place and closed when that place lets go of
// it. Both nullptr and INVALID_HANDLE_VALUE mean "no handle", as the system
// calls return one or the other on failure.
class OwnedHandle {
public:
    OwnedHandle() = default;
    explicit OwnedHandle(HANDLE h) : h_(h) {}
    OwnedHandle(OwnedHandle&& other) noexcept : h_(other.release()) {}
    OwnedHandle& operator=(OwnedHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle() { reset(); }

    HANDLE get() const { return h_; }
    bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    // Gives up the handle without closing it.
    HANDLE release() { return std::exchange(h_, nullptr); }
    // Closes the handle held, if any, and takes `h`.
    void reset(HANDLE h = nullptr) {
        if (valid()) ::CloseHandle(h_);
        h_ = h;
    }

private:
    HANDLE h_ = nullptr;
};

// The file-mode word (fs.h) of an object with these attributes, reparse tag
// (read only when the reparse bit is set) and handle file type.
std::uint32_t windowsModeWord(DWORD attrs, DWORD reparseTag, DWORD fileType);

}  // namespace wexil
