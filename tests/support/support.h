// Helpers shared by the tests: temporary directories and paths of the helper
// programs built beside the test program.
#pragma once

#include <string>
#include <vector>

namespace wexil::test {

// The path of a helper program from tests/helpers/ (with .exe on Windows),
// in the form this target's programs use.
std::string helperPath(const std::string& name);

// A fresh directory under the build tree's tests/tmp, removed with its
// contents when the object goes away. `path()` is in the target's form;
// `posixPath()` is the same directory as the build machine sees it (for
// files planted from the Linux side of a Wine run).
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    const std::string& posixPath() const { return posixPath_; }
    // path() joined with a relative name.
    std::string operator/(const std::string& name) const;

private:
    std::string path_;
    std::string posixPath_;
};

// Arguments that a careless command-line encoder or parser gets wrong:
// empty, blanks, quotes, backslashes before quotes and at the end, UNC-like
// prefixes, non-ASCII text.
extern const std::vector<std::string> awkwardArguments;

// True when running under Wine (ntdll exports wine_get_version).
bool underWine();

// Writes `content` to a new file (test set-up only; aborts the test on error).
void writeFile(const std::string& path, const std::string& content);
// Reads a whole file, or "" when it cannot.
std::string readFile(const std::string& path);

}  // namespace wexil::test
