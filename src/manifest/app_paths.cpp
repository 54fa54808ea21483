#include "manifest/app_paths.h"

#include <algorithm>

#include "manifest/names.h"

namespace wexil {

[[nodiscard]] Status checkAppPath(std::string_view path, bool windows) {
    if (path.empty()) return std::unexpected(errorf("path is empty"));
    if (path.front() == '/') return std::unexpected(errorf("path %q begins with '/'", {path}));
    if (path.back() == '/') return std::unexpected(errorf("path %q ends with '/'", {path}));
    std::string_view rest = path;
    for (;;) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        if (part.empty()) return std::unexpected(errorf("path %q has an empty component", {path}));
        if (part == "." || part == "..") {
            return std::unexpected(errorf("path %q has a %q component", {path, part}));
        }
        if (!canonicalFileName(part)) {
            return std::unexpected(errorf("path %q has component %q, not a plain file name", {path, part}));
        }
        if (windows && !windowsFileName(part)) {
            return std::unexpected(
                errorf("path %q has component %q, which cannot be a file name on Windows", {path, part}));
        }
        if (slash == std::string_view::npos) return ok();
        rest.remove_prefix(slash + 1);
    }
}

[[nodiscard]] Result<AppTreeLayout> layOutAppTree(const std::vector<ExpectedFile>& rows, bool windows,
                                                  const std::function<std::string(std::size_t)>& what) {
    AppTreeLayout layout;
    layout.folders[""];
    // Every path and folder once, by its own spelling and, for Windows, by
    // the key Windows compares names under: the row or folder it came from.
    std::map<std::string, std::size_t, std::less<>> files;
    std::map<std::string, std::size_t, std::less<>> folderRow;
    std::map<std::string, std::string, std::less<>> windowsKeys;
    auto clash = [&](const std::string& name, std::size_t k) -> Status {
        if (!windows) return ok();
        auto [at, fresh] = windowsKeys.emplace(windowsNameKey(name), name);
        if (fresh || at->second == name) return ok();
        return std::unexpected(errorf("%s: path %q and %q differ only in case, which Windows does not tell apart",
                                      {what(k), name, at->second}));
    };
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const std::string& path = rows[k].name;
        if (auto s = checkAppPath(path, windows); !s) {
            return std::unexpected(errorf("%s: %s", {what(k), s.error().message()}));
        }
        if (files.contains(path)) return std::unexpected(errorf("%s: path %q occurs twice", {what(k), path}));
        if (auto f = folderRow.find(path); f != folderRow.end()) {
            return std::unexpected(errorf("%s: path %q is a folder of %s", {what(k), path, what(f->second)}));
        }
        // Each folder above the path, shortest first.
        for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
            const std::string folder = path.substr(0, slash);
            if (auto f = files.find(folder); f != files.end()) {
                return std::unexpected(
                    errorf("%s: path %q is a folder of %s", {what(f->second), folder, what(k)}));
            }
            if (folderRow.emplace(folder, k).second) {
                if (auto s = clash(folder, k); !s) return std::unexpected(s.error());
            }
        }
        if (auto s = clash(path, k); !s) return std::unexpected(s.error());
        files.emplace(path, k);
    }
    for (const auto& [path, k] : files) {
        const std::size_t slash = path.rfind('/');
        const std::string parent = slash == std::string::npos ? "" : path.substr(0, slash);
        layout.folders[parent].push_back(path.substr(slash == std::string::npos ? 0 : slash + 1));
    }
    for (const auto& [folder, k] : folderRow) {
        const std::size_t slash = folder.rfind('/');
        const std::string parent = slash == std::string::npos ? "" : folder.substr(0, slash);
        layout.folders[parent].push_back(folder.substr(slash == std::string::npos ? 0 : slash + 1));
        layout.folders[folder];
    }
    for (auto& [folder, names] : layout.folders) std::sort(names.begin(), names.end());
    return layout;
}

}  // namespace wexil
