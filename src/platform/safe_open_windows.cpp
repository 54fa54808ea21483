// Opening files that must be what they seem, on Windows: the reparse-point
// test and the regular-file open, with the exact CreateFileW flags the
// cache relies on.
#include <windows.h>

#include "platform/open_checks.h"
#include "platform/safe_open.h"
#include "platform/wide_windows.h"

namespace wexil {

[[nodiscard]] Result<ReparseState> hasReparsePoint(const std::string& path) {
    auto name = widePath(path);
    if (!name) return std::unexpected(pathError("lstat", path, name.error()));
    DWORD attrs = ::GetFileAttributesW(name->c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return std::unexpected(pathError("lstat", path, lastError()));
    return (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? ReparseState::reparsePoint : ReparseState::none;
}

const bool openedFilesStayPut = true;

[[nodiscard]] Result<File> openRegularFile(const std::string& path) {
    auto name = widePath(path);
    if (!name) return std::unexpected(pathError("lstat", path, name.error()));
    // What the attributes already tell is refused before anything is opened.
    DWORD attrs = ::GetFileAttributesW(name->c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return std::unexpected(pathError("lstat", path, lastError()));
    if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return std::unexpected(errorf("reparse point %s", {path}));
    if ((attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
        return std::unexpected(errorf("not a regular file %s", {path}));
    }

    // No security attributes: the handle is not inheritable. Shared for
    // reading only: while the handle is open nobody can write the file,
    // delete it or rename it, so a file proven through it stays the one at
    // its path (the loader and the runtime only read). Backup semantics let
    // a directory swapped in since the test above open too, so that the
    // handle test below refuses it by name.
    HANDLE h = ::CreateFileW(name->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(pathError("open", path, lastError()));
    File file(reinterpret_cast<std::intptr_t>(h), path);

    return checkOpenedFile(std::move(file), path, "reparse point %s", "not a regular file %s");
}

}  // namespace wexil
