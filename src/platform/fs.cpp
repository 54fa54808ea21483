// The portable half of fs.h: lexical path handling and the operations that
// are built from the per-platform primitives.
#include <array>
#include <cstring>

#include "platform/crypto.h"
#include "platform/fs.h"
#include "platform/fs_seams.h"
#include "platform/pathstyle.h"
#include "platform/utf16.h"

namespace wexil {

void (*removeTreePassHook)() = nullptr;
void (*removeAllBeforeEntering)(const std::string& path) = nullptr;
Status (*beforeWriteHook)(const std::string& path) = nullptr;
Status (*beforeSyncHook)(const std::string& path) = nullptr;
Status (*beforeFlushWrittenHook)(const std::string& dir) = nullptr;

const Error errNotPlainFolder("not a folder reached without a link");

File::File(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}

File::File(File&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) { other.handle_ = -1; }

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (isOpen()) closeQuietly(handle_);
        handle_ = other.handle_;
        path_ = std::move(other.path_);
        other.handle_ = -1;
    }
    return *this;
}

File::~File() {
    if (isOpen()) closeQuietly(handle_);
}

bool File::isOpen() const { return isValidHandle(handle_); }

std::size_t maxPathLength() { return nativePathStyle == PathStyle::windows ? 260 - 1 : 4096 - 1; }

std::size_t maxNewDirPathLength() { return nativePathStyle == PathStyle::windows ? 260 - 12 - 1 : 4096 - 1; }

std::size_t pathLength(std::string_view path) {
    return nativePathStyle == PathStyle::windows ? toUtf16(path).size() : path.size();
}

bool isPathSeparator(PathStyle style, char c) {
    return c == '/' || (style == PathStyle::windows && c == '\\');
}

std::size_t volumeLength(PathStyle style, std::string_view path) {
    if (style != PathStyle::windows) return 0;
    auto sep = [](char c) { return c == '/' || c == '\\'; };
    if (path.size() >= 2 && path[1] == ':') {
        char d = path[0];
        if ((d >= 'a' && d <= 'z') || (d >= 'A' && d <= 'Z')) return 2;
    }
    // UNC: two separators, a server name, a separator, a share name.
    if (path.size() >= 3 && sep(path[0]) && sep(path[1]) && !sep(path[2])) {
        std::size_t i = 2;
        while (i < path.size() && !sep(path[i])) ++i;
        if (i == path.size()) return i;  // "\\server" alone: all volume
        ++i;
        if (i < path.size() && sep(path[i])) return i - 1;  // "\\server\\x": no share
        while (i < path.size() && !sep(path[i])) ++i;
        return i;
    }
    return 0;
}

std::string cleanPath(PathStyle style, std::string_view path) {
    const char sepChar = style == PathStyle::windows ? '\\' : '/';
    std::size_t vol = volumeLength(style, path);
    std::string volume(path.substr(0, vol));
    if (style == PathStyle::windows) {
        for (char& c : volume)
            if (c == '/') c = '\\';
    }
    std::string_view rest = path.substr(vol);
    if (rest.empty()) {
        // "C:" means the current directory of drive C; a bare UNC volume
        // stays as it is.
        if (vol > 0 && volume.size() >= 2 && volume[1] == ':') return volume.append(".");
        return vol > 0 ? volume : ".";
    }
    bool rooted = isPathSeparator(style, rest[0]);

    std::string out;
    std::size_t dotdotFloor = 0;  // out[:dotdotFloor] is ".." components that cannot go
    if (rooted) {
        out += sepChar;
        dotdotFloor = 1;
    }
    std::size_t i = 0;
    while (i < rest.size()) {
        if (isPathSeparator(style, rest[i])) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < rest.size() && !isPathSeparator(style, rest[j])) ++j;
        std::string_view comp = rest.substr(i, j - i);
        i = j;
        if (comp == ".") continue;
        if (comp == "..") {
            if (out.size() > dotdotFloor) {
                // Back up to the previous separator.
                std::size_t k = out.size() - 1;
                while (k > dotdotFloor && out[k] != sepChar) --k;
                out.resize(k);
            } else if (!rooted) {
                // A leading ".." of a relative path cannot be resolved.
                if (!out.empty()) out += sepChar;
                out += "..";
                dotdotFloor = out.size();
            }
            continue;
        }
        if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += sepChar;
        out.append(comp);
    }
    if (out.empty()) out.push_back('.');
    volume.append(out);
    return volume;
}

std::string joinPathWith(PathStyle style, std::initializer_list<std::string_view> parts) {
    std::string joined;
    bool any = false;
    for (std::string_view p : parts) {
        if (p.empty()) continue;
        // "C:" followed by a name is relative to drive C's current
        // directory; a separator in between would make it absolute.
        bool bareDrive = style == PathStyle::windows && joined.size() == 2 && volumeLength(style, joined) == 2;
        if (any && !bareDrive) joined += style == PathStyle::windows ? '\\' : '/';
        joined.append(p);
        any = true;
    }
    if (!any) return "";
    return cleanPath(style, joined);
}

bool isAbsolutePathWith(PathStyle style, std::string_view path) {
    if (style == PathStyle::posix) return !path.empty() && path[0] == '/';
    auto sep = [](char c) { return c == '/' || c == '\\'; };
    if (path.size() >= 2 && sep(path[0]) && sep(path[1])) return true;
    if (path.size() >= 3 && path[1] == ':' && sep(path[2])) {
        char d = path[0];
        return (d >= 'a' && d <= 'z') || (d >= 'A' && d <= 'Z');
    }
    return false;
}

std::string parentPath(PathStyle style, std::string_view path) {
    std::size_t vol = volumeLength(style, path);
    std::size_t i = path.size();
    while (i > vol && isPathSeparator(style, path[i - 1])) --i;
    std::size_t j = i;
    while (j > vol && !isPathSeparator(style, path[j - 1])) --j;
    if (j == vol) return std::string(path.substr(0, vol));  // "a", "C:a": no parent to make
    // path[j-1] is the separator before the last component; drop it unless
    // it is the root separator.
    std::size_t k = j - 1;
    while (k > vol && isPathSeparator(style, path[k - 1])) --k;
    if (k == vol) return std::string(path.substr(0, vol + 1));
    return std::string(path.substr(0, k));
}

std::string finalComponentPath(PathStyle style, std::string_view path) {
    std::size_t vol = volumeLength(style, path);
    std::size_t rootEnd = vol < path.size() && isPathSeparator(style, path[vol]) ? vol + 1 : vol;
    std::size_t end = path.size();
    for (;;) {
        while (end > rootEnd && isPathSeparator(style, path[end - 1])) --end;
        bool dotLast = end > rootEnd && path[end - 1] == '.' && (end - 1 == rootEnd || isPathSeparator(style, path[end - 2]));
        if (!dotLast || end == 1) break;
        --end;
    }
    return std::string(path.substr(0, end));
}

std::string joinPath(std::initializer_list<std::string_view> parts) {
    return joinPathWith(nativePathStyle, parts);
}

bool isAbsolutePath(std::string_view path) { return isAbsolutePathWith(nativePathStyle, path); }

std::string finalComponentPath(std::string_view path) { return finalComponentPath(nativePathStyle, path); }

bool hasParentComponent(std::string_view path) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && !isPathSeparator(nativePathStyle, path[i])) continue;
        if (path.substr(start, i - start) == "..") return true;
        start = i + 1;
    }
    return false;
}

[[nodiscard]] Status makeDirAll(const std::string& path, std::uint32_t perm) {
    if (path.find('\0') != std::string::npos) return std::unexpected(pathError("mkdir", path, invalidArgument()));
    if (auto st = statPath(path); st && st->isDir()) return ok();
    std::string parent = parentPath(nativePathStyle, path);
    if (!parent.empty() && parent != path) {
        // A parent that exists but is not a directory fails with "exists",
        // which is not why `path` cannot be made: the system's own answer
        // for a name below a file ("Not a directory" on Linux, "path not
        // found" on Windows) comes from trying `path` itself.
        if (auto r = makeDirAll(parent, perm); !r && !r.error().isExists()) return r;
    }
    auto made = makeDir(path, perm);
    if (!made) {
        // Someone else may have made it meanwhile, or it is a link to a
        // directory: both are as good as success.
        if (auto st = statPath(path); st && st->isDir()) return ok();
        return made;
    }
    return ok();
}

[[nodiscard]] Status makePrivateDirAll(const std::string& path) {
    if (path.find('\0') != std::string::npos) return std::unexpected(pathError("mkdir", path, invalidArgument()));
    if (auto st = statPath(path); st && st->isDir()) return ok();
    std::string parent = parentPath(nativePathStyle, path);
    if (!parent.empty() && parent != path) {
        if (auto r = makeDirAll(parent, 0700); !r && !r.error().isExists()) return r;
    }
    auto made = makePrivateDir(path);
    if (!made) {
        if (auto st = statPath(path); st && st->isDir()) return ok();
        return made;
    }
    return ok();
}

[[nodiscard]] Result<std::string> makeUniqueDir(const std::string& parent, std::string_view prefix) {
    constexpr int attempts = 10000;
    Error last("unreachable");
    for (int i = 0; i < attempts; ++i) {
        std::array<std::byte, 4> raw{};
        if (auto r = randomBytes(raw); !r) return std::unexpected(r.error());
        std::uint32_t n = 0;
        std::memcpy(&n, raw.data(), sizeof n);
        std::string name(prefix);
        name += std::to_string(n);
        std::string path = joinPath({parent, name});
        auto made = makeDir(path, 0700);
        if (made) return path;
        if (!made.error().isExists()) return std::unexpected(made.error());
        last = made.error();
    }
    return std::unexpected(last);
}

}  // namespace wexil
