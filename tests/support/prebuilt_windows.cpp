#include <windows.h>

#include "support/prebuilt.h"
#include "platform/utf16.h"

namespace wexil::test {

namespace {

std::wstring wide(const std::string& s) {
    std::u16string w = toUtf16(s);
    return std::wstring(w.begin(), w.end());
}

}  // namespace

::testing::AssertionResult withPayload(const std::string& from, const std::string& to, const std::string& payload) {
    if (!::CopyFileW(wide(from).c_str(), wide(to).c_str(), TRUE))
        return ::testing::AssertionFailure() << "CopyFileW: " << ::GetLastError();
    HANDLE h = ::BeginUpdateResourceW(wide(to).c_str(), FALSE);
    if (h == nullptr) return ::testing::AssertionFailure() << "BeginUpdateResourceW: " << ::GetLastError();
    // RT_RCDATA, language neutral, as the packer writes it.
    if (!::UpdateResourceW(h, MAKEINTRESOURCEW(10), L"WEXIL", MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL),
                           const_cast<char*>(payload.data()), static_cast<DWORD>(payload.size()))) {
        DWORD code = ::GetLastError();
        ::EndUpdateResourceW(h, TRUE);
        return ::testing::AssertionFailure() << "UpdateResourceW: " << code;
    }
    if (!::EndUpdateResourceW(h, FALSE)) return ::testing::AssertionFailure() << "EndUpdateResourceW: " << ::GetLastError();
    return ::testing::AssertionSuccess();
}

}  // namespace wexil::test
