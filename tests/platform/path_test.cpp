// The lexical path rules of both platforms, tested on every target.
#include <gtest/gtest.h>

#include "platform/fs.h"
#include "platform/pathstyle.h"

namespace wexil {
namespace {

struct joinCase {
    pathStyle style;
    std::initializer_list<std::string_view> parts;
    const char* want;
};

const joinCase joinCases[] = {
    {pathStyle::posix, {"a", "b"}, "a/b"},
    {pathStyle::posix, {"/root", "wexil"}, "/root/wexil"},
    {pathStyle::posix, {"/a/", "/b//c/"}, "/a/b/c"},
    {pathStyle::posix, {"a", "", "b"}, "a/b"},
    {pathStyle::posix, {"", ""}, ""},
    {pathStyle::posix, {"", "a"}, "a"},
    {pathStyle::posix, {"a/./b", "."}, "a/b"},
    {pathStyle::posix, {"a/b/../c", "d/.."}, "a/c"},
    {pathStyle::posix, {"/", ".."}, "/"},
    {pathStyle::posix, {"/..", "../a"}, "/a"},
    {pathStyle::posix, {"..", "a", "..", ".."}, "../.."},
    {pathStyle::posix, {"a", "../.."}, ".."},
    {pathStyle::posix, {"a", ".."}, "."},
    {pathStyle::posix, {"a\\b", "c"}, "a\\b/c"},  // a backslash is a name character
    {pathStyle::windows, {"C:\\Users\\me\\AppData\\Local", "wexil"}, "C:\\Users\\me\\AppData\\Local\\wexil"},
    {pathStyle::windows, {"C:/a/", "b/c"}, "C:\\a\\b\\c"},
    {pathStyle::windows, {"C:\\", "..", "x"}, "C:\\x"},
    {pathStyle::windows, {"C:", "x"}, "C:x"},
    {pathStyle::windows, {"C:", ""}, "C:."},
    {pathStyle::windows, {"c:\\a\\..\\.."}, "c:\\"},
    {pathStyle::windows, {"\\\\server\\share\\a", "..", ".."}, "\\\\server\\share\\"},
    {pathStyle::windows, {"//server/share", "dir"}, "\\\\server\\share\\dir"},
    {pathStyle::windows, {"\\a", "b"}, "\\a\\b"},
    {pathStyle::windows, {"a\\.\\b", "..\\..\\.."}, ".."},
    {pathStyle::windows, {"Z:\\work\\tmp\\t-1", "key.staging-42"}, "Z:\\work\\tmp\\t-1\\key.staging-42"},
};

TEST(Path, JoinAndClean) {
    for (const auto& c : joinCases) {
        std::string parts;
        for (auto p : c.parts) parts += std::string(p) + " | ";
        SCOPED_TRACE(std::string(c.style == pathStyle::posix ? "posix: " : "windows: ") + parts);
        EXPECT_EQ(joinPathWith(c.style, c.parts), c.want);
    }
}

TEST(Path, NativeJoinUsesNativeRules) {
    EXPECT_EQ(joinPath({"a", "b/../c"}), joinPathWith(nativePathStyle, {"a", "b/../c"}));
    EXPECT_EQ(joinPath({"x", "y"}), std::string("x") + pathSeparator + "y");
}

struct absCase {
    pathStyle style;
    const char* path;
    bool absolute;
};

constexpr absCase absCases[] = {
    {pathStyle::posix, "/", true},          {pathStyle::posix, "/tmp/x", true},
    {pathStyle::posix, "tmp", false},       {pathStyle::posix, "", false},
    {pathStyle::posix, "C:\\x", false},     {pathStyle::windows, "C:\\x", true},
    {pathStyle::windows, "c:/x", true},     {pathStyle::windows, "C:x", false},
    {pathStyle::windows, "C:", false},      {pathStyle::windows, "\\x", false},
    {pathStyle::windows, "/x", false},      {pathStyle::windows, "\\\\server\\share", true},
    {pathStyle::windows, "//server/share", true}, {pathStyle::windows, "\\/x", true},
    {pathStyle::windows, "cache", false},   {pathStyle::windows, "1:\\x", false},
};

TEST(Path, Absolute) {
    for (const auto& c : absCases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(isAbsolutePathWith(c.style, c.path), c.absolute);
    }
}

struct parentCase {
    pathStyle style;
    const char* path;
    const char* parent;
};

constexpr parentCase parentCases[] = {
    {pathStyle::posix, "/a/b", "/a"},        {pathStyle::posix, "/a/b//", "/a"},
    {pathStyle::posix, "/a", "/"},           {pathStyle::posix, "a", ""},
    {pathStyle::posix, "a//b", "a"},         {pathStyle::windows, "C:\\a\\b", "C:\\a"},
    {pathStyle::windows, "C:\\a", "C:\\"},   {pathStyle::windows, "C:/a/", "C:/"},
    {pathStyle::windows, "C:a", "C:"},       {pathStyle::windows, "\\\\srv\\share\\a", "\\\\srv\\share\\"},
};

TEST(Path, Parent) {
    for (const auto& c : parentCases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(parentPath(c.style, c.path), c.parent);
    }
}

// The last component itself: what a status query that does not follow a
// final link must be given.
constexpr parentCase finalCases[] = {
    {pathStyle::posix, "/x/link", "/x/link"},   {pathStyle::posix, "/x/link/", "/x/link"},
    {pathStyle::posix, "/x/link/.", "/x/link"}, {pathStyle::posix, "/x/link//", "/x/link"},
    {pathStyle::posix, "/x/link/./", "/x/link"}, {pathStyle::posix, "/x/link/././/.", "/x/link"},
    {pathStyle::posix, "/x/link.", "/x/link."}, {pathStyle::posix, "/x/..", "/x/.."},
    {pathStyle::posix, "/", "/"},               {pathStyle::posix, "/./", "/"},
    {pathStyle::posix, "//", "/"},              {pathStyle::posix, ".", "."},
    {pathStyle::posix, "./", "."},              {pathStyle::posix, "a/.", "a"},
    {pathStyle::windows, "C:\\x\\link\\", "C:\\x\\link"},
    {pathStyle::windows, "C:\\x\\link/.\\", "C:\\x\\link"},
    {pathStyle::windows, "C:\\.", "C:\\"},      {pathStyle::windows, "C:\\", "C:\\"},
    {pathStyle::windows, "\\\\srv\\share\\a\\.", "\\\\srv\\share\\a"},
};

TEST(Path, FinalComponent) {
    for (const auto& c : finalCases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(finalComponentPath(c.style, c.path), c.parent);
    }
}

}  // namespace
}  // namespace wexil
