// The lexical path rules of both platforms, tested on every target.
#include <gtest/gtest.h>

#include "platform/fs.h"
#include "platform/pathstyle.h"

namespace wexil {
namespace {

struct JoinCase {
    PathStyle style;
    std::initializer_list<std::string_view> parts;
    const char* want;
};

const JoinCase joinCases[] = {
    {PathStyle::posix, {"a", "b"}, "a/b"},
    {PathStyle::posix, {"/root", "wexil"}, "/root/wexil"},
    {PathStyle::posix, {"/a/", "/b//c/"}, "/a/b/c"},
    {PathStyle::posix, {"a", "", "b"}, "a/b"},
    {PathStyle::posix, {"", ""}, ""},
    {PathStyle::posix, {"", "a"}, "a"},
    {PathStyle::posix, {"a/./b", "."}, "a/b"},
    {PathStyle::posix, {"a/b/../c", "d/.."}, "a/c"},
    {PathStyle::posix, {"/", ".."}, "/"},
    {PathStyle::posix, {"/..", "../a"}, "/a"},
    {PathStyle::posix, {"..", "a", "..", ".."}, "../.."},
    {PathStyle::posix, {"a", "../.."}, ".."},
    {PathStyle::posix, {"a", ".."}, "."},
    {PathStyle::posix, {"a\\b", "c"}, "a\\b/c"},  // a backslash is a name character
    {PathStyle::windows, {"C:\\Users\\me\\AppData\\Local", "wexil"}, "C:\\Users\\me\\AppData\\Local\\wexil"},
    {PathStyle::windows, {"C:/a/", "b/c"}, "C:\\a\\b\\c"},
    {PathStyle::windows, {"C:\\", "..", "x"}, "C:\\x"},
    {PathStyle::windows, {"C:", "x"}, "C:x"},
    {PathStyle::windows, {"C:", ""}, "C:."},
    {PathStyle::windows, {"c:\\a\\..\\.."}, "c:\\"},
    {PathStyle::windows, {"\\\\server\\share\\a", "..", ".."}, "\\\\server\\share\\"},
    {PathStyle::windows, {"//server/share", "dir"}, "\\\\server\\share\\dir"},
    {PathStyle::windows, {"\\a", "b"}, "\\a\\b"},
    {PathStyle::windows, {"a\\.\\b", "..\\..\\.."}, ".."},
    {PathStyle::windows, {"Z:\\work\\tmp\\t-1", "key.staging-42"}, "Z:\\work\\tmp\\t-1\\key.staging-42"},
};

TEST(Path, JoinAndClean) {
    for (const auto& c : joinCases) {
        std::string parts;
        for (auto p : c.parts) parts += std::string(p) + " | ";
        SCOPED_TRACE(std::string(c.style == PathStyle::posix ? "posix: " : "windows: ") + parts);
        EXPECT_EQ(joinPathWith(c.style, c.parts), c.want);
    }
}

TEST(Path, NativeJoinUsesNativeRules) {
    EXPECT_EQ(joinPath({"a", "b/../c"}), joinPathWith(nativePathStyle, {"a", "b/../c"}));
    EXPECT_EQ(joinPath({"x", "y"}), std::string("x") + pathSeparator + "y");
}

struct AbsCase {
    PathStyle style;
    const char* path;
    bool absolute;
};

constexpr AbsCase absCases[] = {
    {PathStyle::posix, "/", true},          {PathStyle::posix, "/tmp/x", true},
    {PathStyle::posix, "tmp", false},       {PathStyle::posix, "", false},
    {PathStyle::posix, "C:\\x", false},     {PathStyle::windows, "C:\\x", true},
    {PathStyle::windows, "c:/x", true},     {PathStyle::windows, "C:x", false},
    {PathStyle::windows, "C:", false},      {PathStyle::windows, "\\x", false},
    {PathStyle::windows, "/x", false},      {PathStyle::windows, "\\\\server\\share", true},
    {PathStyle::windows, "//server/share", true}, {PathStyle::windows, "\\/x", true},
    {PathStyle::windows, "cache", false},   {PathStyle::windows, "1:\\x", false},
};

TEST(Path, Absolute) {
    for (const auto& c : absCases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(isAbsolutePathWith(c.style, c.path), c.absolute);
    }
}

struct ParentCase {
    PathStyle style;
    const char* path;
    const char* parent;
};

constexpr ParentCase parentCases[] = {
    {PathStyle::posix, "/a/b", "/a"},        {PathStyle::posix, "/a/b//", "/a"},
    {PathStyle::posix, "/a", "/"},           {PathStyle::posix, "a", ""},
    {PathStyle::posix, "a//b", "a"},         {PathStyle::windows, "C:\\a\\b", "C:\\a"},
    {PathStyle::windows, "C:\\a", "C:\\"},   {PathStyle::windows, "C:/a/", "C:/"},
    {PathStyle::windows, "C:a", "C:"},       {PathStyle::windows, "\\\\srv\\share\\a", "\\\\srv\\share\\"},
};

TEST(Path, Parent) {
    for (const auto& c : parentCases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(parentPath(c.style, c.path), c.parent);
    }
}

// The last component itself: what a status query that does not follow a
// final link must be given.
constexpr ParentCase finalCases[] = {
    {PathStyle::posix, "/x/link", "/x/link"},   {PathStyle::posix, "/x/link/", "/x/link"},
    {PathStyle::posix, "/x/link/.", "/x/link"}, {PathStyle::posix, "/x/link//", "/x/link"},
    {PathStyle::posix, "/x/link/./", "/x/link"}, {PathStyle::posix, "/x/link/././/.", "/x/link"},
    {PathStyle::posix, "/x/link.", "/x/link."}, {PathStyle::posix, "/x/..", "/x/.."},
    {PathStyle::posix, "/", "/"},               {PathStyle::posix, "/./", "/"},
    {PathStyle::posix, "//", "/"},              {PathStyle::posix, ".", "."},
    {PathStyle::posix, "./", "."},              {PathStyle::posix, "a/.", "a"},
    {PathStyle::windows, "C:\\x\\link\\", "C:\\x\\link"},
    {PathStyle::windows, "C:\\x\\link/.\\", "C:\\x\\link"},
    {PathStyle::windows, "C:\\.", "C:\\"},      {PathStyle::windows, "C:\\", "C:\\"},
    {PathStyle::windows, "\\\\srv\\share\\a\\.", "\\\\srv\\share\\a"},
};

TEST(Path, FinalComponent) {
    for (const auto& c : finalCases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(finalComponentPath(c.style, c.path), c.parent);
    }
}

}  // namespace
}  // namespace wexil
