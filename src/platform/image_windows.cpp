// The payload as a resource of the program's own module: the loader maps it
// read-only with the image, and an Authenticode signature covers it.
#include <windows.h>

#include "platform/image.h"
#include "platform/wide_windows.h"

namespace wexil {

[[nodiscard]] Result<std::span<const std::byte>> ownPayload() {
    HMODULE self = ::GetModuleHandleW(nullptr);
    // RT_RCDATA in its wide form (without UNICODE the header's is narrow).
    HRSRC found = ::FindResourceExW(self, MAKEINTRESOURCEW(10), L"WEXIL", MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
    if (found == nullptr) {
        DWORD code = ::GetLastError();
        if (code == ERROR_RESOURCE_DATA_NOT_FOUND || code == ERROR_RESOURCE_TYPE_NOT_FOUND ||
            code == ERROR_RESOURCE_NAME_NOT_FOUND || code == ERROR_RESOURCE_LANG_NOT_FOUND) {
            return std::unexpected(errNoPayload);
        }
        return std::unexpected(wrapf("find the WEXIL resource: %w", {}, systemError(code)));
    }
    DWORD size = ::SizeofResource(self, found);
    if (size == 0) return std::span<const std::byte>();
    HGLOBAL loaded = ::LoadResource(self, found);
    if (loaded == nullptr) return std::unexpected(wrapf("load the WEXIL resource: %w", {}, lastError()));
    const void* data = ::LockResource(loaded);
    if (data == nullptr) return std::unexpected(errorf("lock the WEXIL resource: no data"));
    return std::span<const std::byte>(static_cast<const std::byte*>(data), size);
}

}  // namespace wexil
