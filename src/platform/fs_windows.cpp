// Files and directories on Windows. Paths arrive as WTF-8 and are converted
// at each call; no handle is inheritable (no security attributes are
// passed); links and other reparse points are never followed unless fs.h
// says so, and never entered by removeAll.
#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/safe_open.h"
#include "platform/fs_seams.h"
#include "platform/pathstyle.h"
#include "platform/thread.h"
#include "platform/wide_windows.h"

namespace wexil {

const char pathSeparator = '\\';
const PathStyle nativePathStyle = PathStyle::windows;

namespace {

// Reparse tags that mingw's headers may lack.
constexpr DWORD tagSymlink = 0xA000000C;     // IO_REPARSE_TAG_SYMLINK
constexpr DWORD tagMountPoint = 0xA0000003;  // IO_REPARSE_TAG_MOUNT_POINT (junction)
constexpr DWORD tagAfUnix = 0x80000023;      // IO_REPARSE_TAG_AF_UNIX
constexpr DWORD tagDedup = 0x80000013;       // IO_REPARSE_TAG_DEDUP

HANDLE handleOf(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

// The file-mode word of an object with these attributes, reparse tag (when
// the reparse bit is set) and handle file type. Links and junctions are
// links and nothing else, whatever they point to; a directory that is
// another kind of reparse point stays a directory; a deduplicated file is
// regular; any other reparse point that has no type yet is irregular.
std::uint32_t windowsModeWord(DWORD attrs, DWORD tag, DWORD fileType) {
    std::uint32_t mode = (attrs & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
    const bool reparse = (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (reparse && (tag == tagSymlink || tag == tagMountPoint)) return mode | modeSymlink;
    if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) mode |= modeDir | 0111;
    if (fileType == FILE_TYPE_CHAR) mode |= modeDevice | modeCharDevice;
    if (fileType == FILE_TYPE_PIPE) mode |= modeNamedPipe;
    if (reparse) {
        if (tag == tagAfUnix) mode |= modeSocket;
        if ((mode & modeTypeMask) == 0 && tag != tagDedup) mode |= modeIrregular;
    }
    return mode;
}

namespace {

[[nodiscard]] Result<FileInfo> statHandle(HANDLE h) {
    ::SetLastError(ERROR_SUCCESS);
    DWORD type = ::GetFileType(h);
    if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != ERROR_SUCCESS) return std::unexpected(lastError());
    if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) return FileInfo{windowsModeWord(0, 0, type), 0};
    BY_HANDLE_FILE_INFORMATION bhfi{};
    if (!::GetFileInformationByHandle(h, &bhfi)) return std::unexpected(lastError());
    DWORD tag = 0;
    if ((bhfi.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        FILE_ATTRIBUTE_TAG_INFO ti{};
        if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &ti, sizeof ti)) return std::unexpected(lastError());
        tag = ti.ReparseTag;
    }
    std::int64_t size = (static_cast<std::int64_t>(bhfi.nFileSizeHigh) << 32) | bhfi.nFileSizeLow;
    return FileInfo{windowsModeWord(bhfi.dwFileAttributes, tag, type), size};
}

// Opens `path` only to query it; `follow` false opens a reparse point itself.
[[nodiscard]] Result<FileInfo> statByPath(const std::string& path, bool follow) {
    auto w = widePath(path);
    if (!w) return std::unexpected(w.error());
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    OwnedHandle h(::CreateFileW(w->c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, flags,
                                nullptr));
    if (!h.valid()) {
        Error openErr = lastError();
        // Some objects cannot be opened even for their attributes (a page
        // file, a file held without sharing); the directory entry still
        // answers for anything that is no reparse point.
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (::GetFileAttributesExW(w->c_str(), GetFileExInfoStandard, &data) &&
            (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
            std::int64_t size = (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
            return FileInfo{windowsModeWord(data.dwFileAttributes, 0, FILE_TYPE_DISK), size};
        }
        return std::unexpected(openErr);
    }
    return statHandle(h.get());
}

[[nodiscard]] Result<FileStamp> stampHandle(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION bhfi{};
    if (!::GetFileInformationByHandle(h, &bhfi)) return std::unexpected(lastError());
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) return std::unexpected(lastError());
    std::uint64_t index = (static_cast<std::uint64_t>(bhfi.nFileIndexHigh) << 32) | bhfi.nFileIndexLow;
    std::int64_t size = (static_cast<std::int64_t>(bhfi.nFileSizeHigh) << 32) | bhfi.nFileSizeLow;
    return FileStamp{bhfi.dwVolumeSerialNumber, index, size, basic.LastWriteTime.QuadPart, basic.ChangeTime.QuadPart};
}

}  // namespace

[[nodiscard]] Result<FileStamp> File::stamp() const {
    auto s = stampHandle(handleOf(handle_));
    if (!s) return std::unexpected(pathError("stat", path_, s.error()));
    return s;
}

[[nodiscard]] Result<FileStamp> pathStamp(const std::string& path) {
    auto w = widePath(path);
    if (!w) return std::unexpected(pathError("lstat", path, w.error()));
    OwnedHandle h(::CreateFileW(w->c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.valid()) return std::unexpected(pathError("lstat", path, lastError()));
    auto s = stampHandle(h.get());
    if (!s) return std::unexpected(pathError("lstat", path, s.error()));
    return s;
}

bool File::isValidHandle(std::intptr_t handle) { return handle != -1 && handle != 0; }

void File::closeQuietly(std::intptr_t handle) { ::CloseHandle(handleOf(handle)); }

[[nodiscard]] Result<std::size_t> File::read(std::span<std::byte> buf) {
    DWORD want = buf.size() < 0x40000000u ? static_cast<DWORD>(buf.size()) : 0x40000000u;
    DWORD got = 0;
    if (!::ReadFile(handleOf(handle_), buf.data(), want, &got, nullptr)) {
        if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;  // a pipe's writer is gone: end of data
        return std::unexpected(pathError("read", path_, lastError()));
    }
    return static_cast<std::size_t>(got);
}

[[nodiscard]] Result<std::size_t> File::readAt(std::int64_t offset, std::span<std::byte> buf) {
    DWORD want = buf.size() < 0x40000000u ? static_cast<DWORD>(buf.size()) : 0x40000000u;
    DWORD got = 0;
    // On a synchronous handle the offset in the OVERLAPPED makes this a
    // positioned read that still completes before ReadFile returns. It also
    // moves the file pointer, which is put back for read().
    HANDLE h = handleOf(handle_);
    LARGE_INTEGER zero{}, position{};
    if (!::SetFilePointerEx(h, zero, &position, FILE_CURRENT)) {
        return std::unexpected(pathError("read", path_, lastError()));
    }
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset));
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    bool done = ::ReadFile(h, buf.data(), want, &got, &at);
    DWORD readErr = done ? ERROR_SUCCESS : ::GetLastError();
    if (!::SetFilePointerEx(h, position, nullptr, FILE_BEGIN)) {
        return std::unexpected(pathError("read", path_, lastError()));
    }
    if (readErr == ERROR_HANDLE_EOF) return 0;
    if (!done) return std::unexpected(pathError("read", path_, systemError(readErr)));
    return static_cast<std::size_t>(got);
}

[[nodiscard]] Status File::writeAll(std::span<const std::byte> buf) {
    if (beforeWriteHook != nullptr) {
        if (auto s = beforeWriteHook(path_); !s) return std::unexpected(pathError("write", path_, s.error()));
    }
    while (!buf.empty()) {
        DWORD want = buf.size() < 0x40000000u ? static_cast<DWORD>(buf.size()) : 0x40000000u;
        DWORD done = 0;
        if (!::WriteFile(handleOf(handle_), buf.data(), want, &done, nullptr)) {
            return std::unexpected(pathError("write", path_, lastError()));
        }
        buf = buf.subspan(done);
    }
    return ok();
}

[[nodiscard]] Status File::sync() {
    if (beforeSyncHook != nullptr) {
        if (auto s = beforeSyncHook(path_); !s) return std::unexpected(pathError("sync", path_, s.error()));
    }
    if (!::FlushFileBuffers(handleOf(handle_))) return std::unexpected(pathError("sync", path_, lastError()));
    return ok();
}

[[nodiscard]] Result<FileInfo> File::stat() const {
    auto info = statHandle(handleOf(handle_));
    if (!info) return std::unexpected(pathError("stat", path_, info.error()));
    return info;
}

[[nodiscard]] Status File::close() {
    if (!isOpen()) return std::unexpected(pathError("close", path_, systemError(ERROR_INVALID_HANDLE)));
    HANDLE h = handleOf(handle_);
    handle_ = -1;
    if (!::CloseHandle(h)) return std::unexpected(pathError("close", path_, lastError()));
    return ok();
}

[[nodiscard]] Result<File> createExclusive(const std::string& path, std::uint32_t perm) {
    auto w = widePath(path);
    if (!w) return std::unexpected(pathError("create", path, w.error()));
    // CREATE_NEW fails on any existing name; FILE_FLAG_OPEN_REPARSE_POINT
    // keeps a link at the name from being resolved to its target.
    DWORD attrs = FILE_ATTRIBUTE_NORMAL;
    if ((perm & 0200) == 0) attrs = FILE_ATTRIBUTE_READONLY;
    HANDLE h = ::CreateFileW(w->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                             attrs | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(pathError("create", path, lastError()));
    return File(reinterpret_cast<std::intptr_t>(h), path);
}

[[nodiscard]] Result<File> openForReading(const std::string& path) {
    auto w = widePath(path);
    if (!w) return std::unexpected(pathError("open", path, w.error()));
    HANDLE h = ::CreateFileW(w->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(pathError("open", path, lastError()));
    return File(reinterpret_cast<std::intptr_t>(h), path);
}

[[nodiscard]] Status flushWrittenFiles(const std::string& dir, const std::vector<std::string>& files) {
    if (beforeFlushWrittenHook != nullptr) {
        if (auto s = beforeFlushWrittenHook(dir); !s) return std::unexpected(pathError("sync", dir, s.error()));
    }
    // A flush waits on the device; issued from many threads at once, the
    // system queues them together instead of one after another.
    std::vector<std::optional<Error>> errors(files.size());
    forEachParallel(files.size(), std::max<std::size_t>(usableCores(), 8), [&](std::size_t k) {
        auto w = widePath(files[k]);
        if (!w) {
            errors[k] = pathError("open", files[k], w.error());
            return false;
        }
        HANDLE h = ::CreateFileW(w->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            errors[k] = pathError("open", files[k], lastError());
            return false;
        }
        File file(reinterpret_cast<std::intptr_t>(h), files[k]);
        if (auto s = file.sync(); !s) {
            errors[k] = s.error();
            return false;
        }
        if (auto s = file.close(); !s) {
            errors[k] = s.error();
            return false;
        }
        return true;
    });
    for (std::optional<Error>& e : errors) {
        if (e) return std::unexpected(*e);
    }
    return ok();
}

[[nodiscard]] Result<std::string> userCacheDir() {
    auto dir = getEnv("LocalAppData");
    if (!dir || dir->empty()) return std::unexpected(Error("%LocalAppData% is not defined"));
    return *dir;
}

[[nodiscard]] Status makeDir(const std::string& path, std::uint32_t) {
    auto w = widePath(path);
    if (!w) return std::unexpected(pathError("mkdir", path, w.error()));
    if (!::CreateDirectoryW(w->c_str(), nullptr)) return std::unexpected(pathError("mkdir", path, lastError()));
    return ok();
}

namespace {

// The current user's SID in string form, "S-1-5-21-...".
[[nodiscard]] Result<std::wstring> currentUserSid() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return std::unexpected(lastError());
    DWORD size = 0;
    (void)::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size == 0 ? 1 : size);
    if (!::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        Error err = lastError();
        ::CloseHandle(token);
        return std::unexpected(err);
    }
    ::CloseHandle(token);
    LPWSTR text = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
        return std::unexpected(lastError());
    }
    std::wstring sid(text);
    ::LocalFree(text);
    return sid;
}

}  // namespace

[[nodiscard]] Status makePrivateDir(const std::string& path) {
    auto w = widePath(path);
    if (!w) return std::unexpected(pathError("mkdir", path, w.error()));
    auto sid = currentUserSid();
    if (!sid) return std::unexpected(pathError("mkdir", path, sid.error()));
    // P: protected, nothing inherited from the parent. OICI: files and
    // folders made inside inherit each entry. FA: full control. SY: SYSTEM,
    // BA: the Administrators group.
    std::wstring sddl = L"D:P(A;OICI;FA;;;" + *sid + L")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr)) {
        return std::unexpected(pathError("mkdir", path, lastError()));
    }
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    if (!::CreateDirectoryW(w->c_str(), &sa)) {
        Error err = lastError();
        ::LocalFree(sd);
        return std::unexpected(pathError("mkdir", path, err));
    }
    ::LocalFree(sd);
    return ok();
}

[[nodiscard]] Status setMode(const std::string& path, std::uint32_t perm) {
    auto w = widePath(path);
    if (!w) return std::unexpected(pathError("chmod", path, w.error()));
    DWORD attrs = ::GetFileAttributesW(w->c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return std::unexpected(pathError("chmod", path, lastError()));
    DWORD wanted = (perm & 0200) != 0 ? (attrs & ~DWORD{FILE_ATTRIBUTE_READONLY}) : (attrs | FILE_ATTRIBUTE_READONLY);
    if (wanted == attrs) return ok();
    if (!::SetFileAttributesW(w->c_str(), wanted)) return std::unexpected(pathError("chmod", path, lastError()));
    return ok();
}

[[nodiscard]] Status renameNoReplace(const std::string& from, const std::string& to) {
    auto wf = widePath(from);
    if (!wf) return std::unexpected(pathError("rename", from, to, wf.error()));
    auto wt = widePath(to);
    if (!wt) return std::unexpected(pathError("rename", from, to, wt.error()));
    // Without MOVEFILE_REPLACE_EXISTING the move fails on any existing name.
    if (!::MoveFileExW(wf->c_str(), wt->c_str(), 0)) return std::unexpected(pathError("rename", from, to, lastError()));
    return ok();
}

namespace {

// DeleteFileW on `w`; a read-only file refuses it, so on "access denied" its
// read-only attribute is cleared and the deletion tried once more. Returns 0
// or the Win32 code.
DWORD deleteFile(const std::wstring& w, DWORD attrs) {
    if (::DeleteFileW(w.c_str())) return 0;
    DWORD e = ::GetLastError();
    if (e == ERROR_ACCESS_DENIED && (attrs & FILE_ATTRIBUTE_READONLY) != 0 &&
        ::SetFileAttributesW(w.c_str(), attrs & ~DWORD{FILE_ATTRIBUTE_READONLY})) {
        if (::DeleteFileW(w.c_str())) return 0;
        e = ::GetLastError();
    }
    return e;
}

bool isGone(DWORD e) { return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND; }

// Opens the object at `w` itself (a reparse point is not followed), for
// deletion and, when `list` is set, for listing. Others may read and write
// it meanwhile but not delete or rename it, so that a directory stays where
// its path says while the walk works below it.
DWORD openForRemoval(const std::wstring& w, bool list, OwnedHandle& out) {
    DWORD access = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;
    if (list) access |= FILE_LIST_DIRECTORY;
    HANDLE h = ::CreateFileW(w.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return ::GetLastError();
    out.reset(h);
    return 0;
}

// Marks the opened object for deletion when its handle closes. A read-only
// object refuses, so on "access denied" its read-only attribute is cleared
// through the handle and the deletion tried once more.
DWORD deleteOnClose(HANDLE h) {
    FILE_DISPOSITION_INFO disposition{TRUE};
    if (::SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition)) return 0;
    DWORD e = ::GetLastError();
    FILE_BASIC_INFO basic{};
    if (e != ERROR_ACCESS_DENIED || !::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) ||
        (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) == 0) {
        return e;
    }
    basic.CreationTime.QuadPart = basic.LastAccessTime.QuadPart = 0;  // 0: leave the times alone
    basic.LastWriteTime.QuadPart = basic.ChangeTime.QuadPart = 0;
    basic.FileAttributes &= ~DWORD{FILE_ATTRIBUTE_READONLY};
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!::SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic) ||
        !::SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition)) {
        return ::GetLastError();
    }
    return 0;
}

// Removes the object at `w` as itself, never entering it: a file, a link or
// junction (the link, not its target), or an empty directory.
DWORD removeItself(const std::wstring& w) {
    OwnedHandle h;
    if (DWORD e = openForRemoval(w, false, h); e != 0) return isGone(e) ? 0 : e;
    return deleteOnClose(h.get());
}

struct ListedEntry {
    std::wstring name;
    DWORD attrs = 0;
    LONGLONG id = 0;
};

// The entries of the directory open as `h`, read through the handle, with
// their identities; where the file system cannot report identities, from
// the plain listing with identity 0.
DWORD listOpenDir(HANDLE h, std::vector<ListedEntry>& out) {
    std::vector<std::uint64_t> buf(8192);  // 64 KiB, aligned for the records
    const auto size = static_cast<DWORD>(buf.size() * sizeof buf[0]);
    bool withIds = true;
    FILE_INFO_BY_HANDLE_CLASS cls = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!::GetFileInformationByHandleEx(h, cls, buf.data(), size)) {
            DWORD e = ::GetLastError();
            if (withIds && cls == FileIdBothDirectoryRestartInfo &&
                (e == ERROR_INVALID_PARAMETER || e == ERROR_NOT_SUPPORTED || e == ERROR_INVALID_FUNCTION)) {
                withIds = false;
                cls = FileFullDirectoryRestartInfo;
                continue;
            }
            return e == ERROR_NO_MORE_FILES ? 0 : e;
        }
        cls = withIds ? FileIdBothDirectoryInfo : FileFullDirectoryInfo;
        auto* at = reinterpret_cast<const char*>(buf.data());
        for (;;) {
            ListedEntry entry;
            DWORD next = 0;
            if (withIds) {
                auto* rec = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
                entry = {std::wstring(rec->FileName, rec->FileNameLength / sizeof(wchar_t)), rec->FileAttributes,
                         rec->FileId.QuadPart};
                next = rec->NextEntryOffset;
            } else {
                auto* rec = reinterpret_cast<const FILE_FULL_DIR_INFO*>(at);
                entry = {std::wstring(rec->FileName, rec->FileNameLength / sizeof(wchar_t)), rec->FileAttributes, 0};
                next = rec->NextEntryOffset;
            }
            if (entry.name != L"." && entry.name != L"..") out.push_back(std::move(entry));
            if (next == 0) break;
            at += next;
        }
    }
}

// The identity and kind of the object open as `h`.
DWORD describe(HANDLE h, DWORD& attrs, LONGLONG& id) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) ||
        !::GetFileInformationByHandle(h, &info)) {
        return ::GetLastError();
    }
    attrs = tag.FileAttributes;
    id = static_cast<LONGLONG>((static_cast<ULONGLONG>(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
    return 0;
}

bool isPlainDir(DWORD attrs) {
    return (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attrs & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

DWORD removeOpenDir(const std::wstring& w, HANDLE h);

// Removes the directory entry `w`, which the listing of its parent showed
// with `listed`. Only a directory that is no reparse point, both as listed
// and as opened, and that is the very object listed, is entered; anything
// else is removed as itself. A directory that is not the one listed (it
// was replaced meanwhile, or the system opened a link's target although
// asked for the link, as Wine does with a Linux link) is left alone: the
// parent's removal then fails as not empty. A file system that gives no
// identities (0) is judged by the handle alone.
DWORD removeEntry(const std::wstring& w, const ListedEntry& listed) {
    if (!isPlainDir(listed.attrs)) return removeItself(w);
    if (removeAllBeforeEntering != nullptr) removeAllBeforeEntering(narrowString(w));
    OwnedHandle h;
    if (DWORD e = openForRemoval(w, true, h); e != 0) return isGone(e) ? 0 : e;
    DWORD attrs = 0;
    LONGLONG id = 0;
    if (DWORD e = describe(h.get(), attrs, id); e != 0) return e;
    if (!isPlainDir(attrs)) return deleteOnClose(h.get());
    if (id != listed.id && id != 0 && listed.id != 0) return 0;
    return removeOpenDir(w, h.get());
}

// Empties the directory open as `h` (at `w`) through its own listing, then
// deletes it.
DWORD removeOpenDir(const std::wstring& w, HANDLE h) {
    std::vector<ListedEntry> entries;
    if (DWORD e = listOpenDir(h, entries); e != 0) return e;
    DWORD firstErr = 0;
    std::wstring prefix = w;
    if (!prefix.empty() && prefix.back() != L'\\' && prefix.back() != L'/') prefix += L'\\';
    for (const ListedEntry& entry : entries) {
        DWORD e = removeEntry(prefix + entry.name, entry);
        if (e != 0 && firstErr == 0) firstErr = e;
    }
    if (firstErr != 0) return firstErr;
    return deleteOnClose(h);
}

// Removes `w`, whose attributes by path are `attrs`, with everything under
// it. The path itself has no listing to compare with: what the handle
// shows decides whether it is entered.
DWORD removeTop(const std::wstring& w, DWORD attrs) {
    if (!isPlainDir(attrs)) return removeItself(w);
    OwnedHandle h;
    if (DWORD e = openForRemoval(w, true, h); e != 0) return isGone(e) ? 0 : e;
    LONGLONG id = 0;
    if (DWORD e = describe(h.get(), attrs, id); e != 0) return e;
    if (!isPlainDir(attrs)) return deleteOnClose(h.get());
    return removeOpenDir(w, h.get());
}

}  // namespace

[[nodiscard]] Status removeFile(const std::string& path) {
    auto w = widePath(path);
    if (!w) return std::unexpected(pathError("remove", path, w.error()));
    if (::DeleteFileW(w->c_str())) return ok();
    DWORD deleteErr = ::GetLastError();
    if (::RemoveDirectoryW(w->c_str())) return ok();
    DWORD rmdirErr = ::GetLastError();
    // Both failed: report the error that fits what stands at the path, and
    // give a read-only file one more chance.
    DWORD attrs = ::GetFileAttributesW(w->c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return std::unexpected(pathError("remove", path, systemError(deleteErr)));
    if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return std::unexpected(pathError("remove", path, systemError(rmdirErr)));
    }
    if (DWORD e = deleteFile(*w, attrs); e != 0) {
        return std::unexpected(pathError("remove", path, systemError(e)));
    }
    return ok();
}

[[nodiscard]] Status removeAll(const std::string& path) {
    if (path.empty()) return ok();
    auto w = widePath(path);
    if (!w) return std::unexpected(pathError("remove", path, w.error()));
    DWORD attrs = ::GetFileAttributesW(w->c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        DWORD e = ::GetLastError();
        if (isGone(e)) return ok();
        return std::unexpected(pathError("remove", path, systemError(e)));
    }
    if (DWORD e = removeTop(*w, attrs); e != 0) return std::unexpected(pathError("remove", path, systemError(e)));
    return ok();
}

[[nodiscard]] Result<FileInfo> lstatPath(const std::string& path) {
    auto info = statByPath(path, false);
    if (!info) return std::unexpected(pathError("lstat", path, info.error()));
    return info;
}

[[nodiscard]] Result<FileInfo> statPath(const std::string& path) {
    auto info = statByPath(path, true);
    if (!info) return std::unexpected(pathError("stat", path, info.error()));
    return info;
}

[[nodiscard]] Result<std::vector<std::string>> listDir(const std::string& path) {
    auto w = widePath(path);
    if (!w) return std::unexpected(pathError("open", path, w.error()));
    std::wstring pattern = *w;
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    std::vector<std::string> names;
    WIN32_FIND_DATAW fd{};
    HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        Error err = lastError();
        // "No file matched" from an existing directory (a drive root has no
        // "." entry) is an empty listing; from anything else, the error.
        DWORD attrs = ::GetFileAttributesW(w->c_str());
        if (err.code() == ERROR_FILE_NOT_FOUND && attrs != INVALID_FILE_ATTRIBUTES &&
            (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            return names;
        }
        return std::unexpected(pathError("open", path, err));
    }
    do {
        std::wstring_view name = fd.cFileName;
        if (name == L"." || name == L"..") continue;
        names.push_back(narrowString(name.data(), name.size()));
    } while (::FindNextFileW(find, &fd));
    DWORD endErr = ::GetLastError();
    ::FindClose(find);
    if (endErr != ERROR_NO_MORE_FILES) return std::unexpected(pathError("readdir", path, systemError(endErr)));
    std::sort(names.begin(), names.end());
    return names;
}

[[nodiscard]] Result<std::vector<std::string>> listFolderBelow(const std::string& root, std::string_view folder) {
    std::string path = root;
    for (;;) {
        // The attribute's reparse bit as well as the object's own kind: Wine
        // opens a Linux link's target even when asked for the link itself.
        const std::string self = finalComponentPath(path);
        auto info = lstatPath(self);
        if (!info) return std::unexpected(info.error());
        auto reparse = hasReparsePoint(self);
        if (!reparse) return std::unexpected(reparse.error());
        if (!info->isDir() || info->isSymlink() || *reparse == ReparseState::reparsePoint) {
            return std::unexpected(Error(format("open %s: not a folder reached without a link", {path}), errNotPlainFolder));
        }
        if (folder.empty()) break;
        const std::size_t cut = folder.find('/');
        path = joinPath({path, folder.substr(0, cut)});
        folder = cut == std::string_view::npos ? std::string_view() : folder.substr(cut + 1);
    }
    return listDir(path);
}

FolderWalk::FolderWalk(std::string root) : root_(std::move(root)) {}

FolderWalk::~FolderWalk() = default;

[[nodiscard]] Result<FolderListing> FolderWalk::list(std::string_view folder) {
    auto names = listFolderBelow(root_, folder);
    if (!names) return std::unexpected(names.error());
    return FolderListing{std::move(*names), OwnerProblem::none};
}

}  // namespace wexil
