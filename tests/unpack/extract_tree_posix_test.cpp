// The order of a tree's cold build on POSIX, where a mode shows on disk:
// every file is durable before its mode is set.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/fs_seams.h"
#include "support/unpack_fixture.h"
#include "unpack/inflate.h"

namespace wexil {
namespace {

TEST(ExtractAppTreePosix, ModesAreSetOnlyAfterTheFlush) {
    const std::vector<test::TreeFile> rows = {{"a.js", "aaa"}, {"lib/b.js", "bb"}};
    auto p = test::makeTreePayload("node", rows, "a.js");
    test::TempDir tmp;
    static std::string root;
    static std::vector<std::uint32_t> modesAtFlush;
    root = tmp.path();
    modesAtFlush.clear();
    // With every permission masked at creation, a file shows 0 until its
    // mode is set.
    const mode_t saved = ::umask(0777);
    beforeFlushWrittenHook = [](const std::string&) -> Status {
        for (const char* path : {"a.js", "lib/b.js"}) {
            auto info = lstatPath(joinPath({root, path}));
            modesAtFlush.push_back(info ? info->mode & modePermMask : 07777);
        }
        return ok();
    };
    auto s = extractAppTree(tmp.path(), p->m);
    beforeFlushWrittenHook = nullptr;
    ::umask(saved);
    ASSERT_TRUE(s) << test::message(s);
    EXPECT_EQ(modesAtFlush, (std::vector<std::uint32_t>{0, 0}));
    for (const char* path : {"a.js", "lib/b.js"}) {
        EXPECT_EQ(lstatPath(joinPath({tmp.path(), path}))->mode & modePermMask, 0700u) << path;
    }
}

}  // namespace
}  // namespace wexil
