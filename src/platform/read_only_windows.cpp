// Read-only trees on Windows: each folder and file is opened as itself (a
// reparse point is never followed) and changed through its handle. The
// folders' access lists are written with SetKernelObjectSecurity, which
// changes that one object: the higher-level calls would also walk every
// child again to pass inheritable entries down.
#include <windows.h>
#include <aclapi.h>

#include <vector>

#include "platform/fs.h"
#include "platform/read_only.h"
#include "platform/wide_windows.h"

namespace wexil {

namespace {

// What the folders deny: adding a file (FILE_WRITE_DATA on a folder),
// adding a folder (FILE_APPEND_DATA on a folder) and deleting a child.
constexpr DWORD deniedOnFolders = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD;

// One open serves a folder (listing, its access list) and a file (its
// attributes); FILE_LIST_DIRECTORY is FILE_READ_DATA on a file.
constexpr DWORD objectAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | READ_CONTROL | WRITE_DAC;

Error strangerError(const std::string& path) { return errorf("%s is neither a file nor a folder", {path}); }

// Opens `path` itself for the access given and reports its attributes.
[[nodiscard]] Result<OwnedHandle> openItself(const std::string& path, DWORD access, DWORD& attrs) {
    auto w = widePath(path);
    if (!w) return std::unexpected(pathError("open", path, w.error()));
    // Both the entry's own attributes and the opened handle must show no
    // reparse point: Wine, asked to open a Linux link itself, opens what it
    // leads to, and only the attributes by path show the link.
    const DWORD byPath = ::GetFileAttributesW(w->c_str());
    if (byPath == INVALID_FILE_ATTRIBUTES) return std::unexpected(pathError("open", path, lastError()));
    if ((byPath & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return std::unexpected(strangerError(path));
    // Others may read and write meanwhile, but not delete or rename it, so
    // the path names this object for as long as the handle is open.
    OwnedHandle h(::CreateFileW(w->c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.valid()) return std::unexpected(pathError("open", path, lastError()));
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!::GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &tag, sizeof tag)) {
        return std::unexpected(pathError("stat", path, lastError()));
    }
    attrs = tag.FileAttributes;
    if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return std::unexpected(strangerError(path));
    return h;
}

[[nodiscard]] Status setReadOnlyAttribute(HANDLE h, const std::string& path) {
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) {
        return std::unexpected(pathError("chmod", path, lastError()));
    }
    basic.CreationTime.QuadPart = basic.LastAccessTime.QuadPart = 0;  // 0: leave the times alone
    basic.LastWriteTime.QuadPart = basic.ChangeTime.QuadPart = 0;
    basic.FileAttributes = (basic.FileAttributes & ~DWORD{FILE_ATTRIBUTE_NORMAL}) | FILE_ATTRIBUTE_READONLY;
    if (!::SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic)) {
        return std::unexpected(pathError("chmod", path, lastError()));
    }
    return ok();
}

// Puts the denying entry ahead of the folder's access list.
[[nodiscard]] Status denyChanges(HANDLE h, const std::string& path) {
    BYTE everyone[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof everyone;
    if (!::CreateWellKnownSid(WinWorldSid, nullptr, everyone, &sidSize)) {
        return std::unexpected(pathError("chmod", path, lastError()));
    }
    PACL old = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (DWORD e = ::GetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &old, nullptr, &sd);
        e != ERROR_SUCCESS) {
        return std::unexpected(pathError("chmod", path, systemError(e)));
    }
    struct Freed {
        PSECURITY_DESCRIPTOR sd;
        ~Freed() { ::LocalFree(sd); }
    } freed{sd};
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!::GetSecurityDescriptorControl(sd, &control, &revision)) {
        return std::unexpected(pathError("chmod", path, lastError()));
    }
    // No list at all lets everyone in; it stays that way for everything but
    // what is denied.
    BYTE allowEveryone[sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE] = {};
    if (old == nullptr) {
        auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(allowEveryone);
        ace->Header.AceType = ACCESS_ALLOWED_ACE_TYPE;
        ace->Header.AceSize = static_cast<WORD>(sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + sidSize);
        ace->Mask = FILE_ALL_ACCESS;
        ::CopySid(sidSize, &ace->SidStart, everyone);
    }
    const DWORD oldSize = old != nullptr ? old->AclSize : sizeof(ACL) + sizeof allowEveryone;
    const DWORD size = oldSize + sizeof(ACCESS_DENIED_ACE) + sidSize;
    std::vector<std::uint64_t> buffer((size + 7) / 8);
    auto* acl = reinterpret_cast<PACL>(buffer.data());
    if (!::InitializeAcl(acl, size, ACL_REVISION) ||
        !::AddAccessDeniedAceEx(acl, ACL_REVISION, 0, deniedOnFolders, everyone)) {
        return std::unexpected(pathError("chmod", path, lastError()));
    }
    if (old == nullptr) {
        if (!::AddAce(acl, ACL_REVISION, MAXDWORD, allowEveryone, reinterpret_cast<ACE_HEADER*>(allowEveryone)->AceSize)) {
            return std::unexpected(pathError("chmod", path, lastError()));
        }
    }
    for (DWORD k = 0; old != nullptr && k < old->AceCount; ++k) {
        void* ace = nullptr;
        if (!::GetAce(old, k, &ace) ||
            !::AddAce(acl, old->AclRevision > ACL_REVISION ? old->AclRevision : ACL_REVISION, MAXDWORD, ace,
                      static_cast<ACE_HEADER*>(ace)->AceSize)) {
            return std::unexpected(pathError("chmod", path, lastError()));
        }
    }
    SECURITY_DESCRIPTOR fresh{};
    constexpr SECURITY_DESCRIPTOR_CONTROL kept = SE_DACL_AUTO_INHERITED | SE_DACL_PROTECTED;
    if (!::InitializeSecurityDescriptor(&fresh, SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorDacl(&fresh, TRUE, acl, FALSE) ||
        !::SetSecurityDescriptorControl(&fresh, kept, control & kept) ||
        !::SetKernelObjectSecurity(h, DACL_SECURITY_INFORMATION, &fresh)) {
        return std::unexpected(pathError("chmod", path, lastError()));
    }
    return ok();
}

// The folder open as `h` at `path`, and everything below it; the folder
// itself last, so that a walk cut short leaves it as it was.
[[nodiscard]] Status sealFolder(HANDLE h, const std::string& path) {
    auto names = listDir(path);
    if (!names) return std::unexpected(names.error());
    for (const std::string& name : *names) {
        const std::string child = joinPath({path, name});
        DWORD attrs = 0;
        auto opened = openItself(child, objectAccess, attrs);
        if (!opened) return std::unexpected(opened.error());
        if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            if (auto s = sealFolder(opened->get(), child); !s) return s;
        } else if (::GetFileType(opened->get()) == FILE_TYPE_DISK) {
            if (auto s = setReadOnlyAttribute(opened->get(), child); !s) return s;
        } else {
            return std::unexpected(strangerError(child));
        }
    }
    return denyChanges(h, path);
}

}  // namespace

[[nodiscard]] Status makeTreeReadOnly(const std::string& dir) {
    DWORD attrs = 0;
    auto top = openItself(dir, objectAccess, attrs);
    if (!top) return std::unexpected(top.error());
    if ((attrs & FILE_ATTRIBUTE_DIRECTORY) == 0) return std::unexpected(strangerError(dir));
    return sealFolder(top->get(), dir);
}

}  // namespace wexil
