#include "libraries.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include "manifest/names.h"

namespace wexil::pack {

namespace {

std::string foldCase(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// One candidate library: its name in the library directory and where it is
// read from. The type is judged with lstat so a link is seen as a link.
packResult<libraryFile> readLibrary(const std::string& name, const std::string& path) {
    if (!canonicalFileName(name))
        return std::unexpected("invalid library name " + quote(name) + " (from " + quote(path) +
                               ")");
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return std::unexpected("cannot read the library " + quote(path) + ": " +
                               std::strerror(errno));
    if (S_ISLNK(st.st_mode))
        return std::unexpected("library " + quote(path) + " is a symbolic link");
    if (S_ISDIR(st.st_mode))
        return std::unexpected("library " + quote(path) + " is a directory");
    if (!S_ISREG(st.st_mode))
        return std::unexpected("library " + quote(path) + " is not a regular file");

    auto content = readInputFile("library", path);
    if (!content) return std::unexpected(content.error());
    return libraryFile{name, static_cast<std::uint32_t>(st.st_mode & 0777), std::move(*content)};
}

}  // namespace

packResult<std::vector<libraryFile>> gatherLibraries(const std::optional<std::string>& libsDir,
                                                     const std::vector<std::string>& extraFiles,
                                                     bool caseInsensitiveNames) {
    namespace fs = std::filesystem;
    // name -> source path
    std::vector<std::pair<std::string, std::string>> sources;

    if (libsDir) {
        struct stat st;
        if (::stat(libsDir->c_str(), &st) != 0)
            return std::unexpected("cannot read the library directory " + quote(*libsDir) + ": " +
                                   std::strerror(errno));
        if (!S_ISDIR(st.st_mode))
            return std::unexpected("the library directory " + quote(*libsDir) +
                                   " is not a directory");
        std::error_code ec;
        fs::directory_iterator it(*libsDir, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::string name = it->path().filename().string();
            sources.emplace_back(name, (fs::path(*libsDir) / name).string());
        }
        if (ec)
            return std::unexpected("cannot list the library directory " + quote(*libsDir) + ": " +
                                   ec.message());
    }
    for (const std::string& path : extraFiles)
        sources.emplace_back(fs::path(path).filename().string(), path);

    // Sorted by name first, so which of two clashing files is reported and
    // the order of everything that follows do not depend on the listing.
    std::stable_sort(sources.begin(), sources.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    std::map<std::string, std::string> seen;  // name key -> name
    std::vector<libraryFile> files;
    for (const auto& [name, path] : sources) {
        auto file = readLibrary(name, path);
        if (!file) return std::unexpected(file.error());
        std::string key = caseInsensitiveNames ? foldCase(name) : name;
        auto [pos, fresh] = seen.emplace(key, name);
        if (!fresh) {
            if (pos->second == name) return std::unexpected("duplicate library " + quote(name));
            return std::unexpected("duplicate library " + quote(name) + ": " + quote(pos->second) +
                                   " has the same name in another letter case");
        }
        files.push_back(std::move(*file));
    }
    return files;
}

}  // namespace wexil::pack
