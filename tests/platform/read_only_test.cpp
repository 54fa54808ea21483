// makeTreeReadOnly, built for both targets: what it changes, what it
// refuses, and that removeAll still takes such a tree away. Whether the
// system then refuses a write is a matter of who asks: the unprivileged
// cases (tests/cache/read_only_posix_test.cpp) and the access checks of
// read_only_windows_test.cpp show it.
#include <gtest/gtest.h>

#include <iostream>

#include "platform/fs.h"
#include "platform/read_only.h"
#include "support/links.h"
#include "support/support.h"

namespace wexil {
namespace {

bool onWindows() { return pathSeparator == '\\'; }

std::uint32_t permOf(const std::string& path) {
    auto info = lstatPath(path);
    EXPECT_TRUE(info) << path;
    return info ? info->mode & modePermMask : 0;
}

TEST(MakeTreeReadOnly, EveryFolderAndFileLosesItsWritePermission) {
    test::TempDir tmp;
    const std::string top = tmp / "tree";
    ASSERT_TRUE(makeDir(top, 0700));
    ASSERT_TRUE(makeDir(joinPath({top, "a"}), 0700));
    ASSERT_TRUE(makeDir(joinPath({top, "a", "b"}), 0700));
    ASSERT_TRUE(makeDir(joinPath({top, "empty"}), 0700));
    struct Row {
        const char* path;
        std::uint32_t made;
        std::uint32_t posix;  // what POSIX leaves
    };
    const Row files[] = {{"top.js", 0600, 0400}, {"a/run", 0700, 0500}, {"a/b/deep.txt", 0640, 0440}};
    for (const Row& r : files) {
        auto f = createExclusive(joinPath({top, r.path}), r.made);
        ASSERT_TRUE(f) << f.error().message();
        ASSERT_TRUE(f->close());
        ASSERT_TRUE(setMode(joinPath({top, r.path}), r.made));
    }

    ASSERT_TRUE(makeTreeReadOnly(top));
    for (const Row& r : files) {
        SCOPED_TRACE(r.path);
        // Windows: the read-only attribute, which reads as 0444.
        EXPECT_EQ(permOf(joinPath({top, r.path})), onWindows() ? 0444u : r.posix);
        EXPECT_EQ(test::readFile(joinPath({top, r.path})), "");
    }
    if (!onWindows()) {
        for (const char* folder : {"", "a", "a/b", "empty"}) {
            SCOPED_TRACE(folder);
            EXPECT_EQ(permOf(joinPath({top, folder})), 0500u);
        }
    }
    // Twice is the same as once.
    EXPECT_TRUE(makeTreeReadOnly(top));

    ASSERT_TRUE(removeAll(top));
    EXPECT_TRUE(lstatPath(top).error().isNotFound());
}

// A link anywhere in the tree stops the walk with the link named; what it
// leads to is never changed.
TEST(MakeTreeReadOnly, LinksAreRefusedAndNeverFollowed) {
    struct Row {
        const char* what;
        bool toDir;
        bool atTop;
    };
    const Row rows[] = {{"a link to a folder inside the tree", true, false},
                        {"a link to a file inside the tree", false, false},
                        {"the tree itself a link", true, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        test::TempDir tmp;
        const std::string outside = tmp / "outside";
        if (r.toDir) {
            ASSERT_TRUE(makeDir(outside, 0700));
        } else {
            test::writeFile(outside, "kept");
            ASSERT_TRUE(setMode(outside, 0600));
        }
        const std::string top = r.atTop ? tmp / "tree" : tmp / "real";
        std::string link = top;
        if (!r.atTop) {
            ASSERT_TRUE(makeDir(top, 0700));
            ASSERT_TRUE(makeDir(joinPath({top, "sub"}), 0700));
            link = joinPath({top, "sub", "link"});
        }
        test::PlantedLink planted = test::plantSymlink(outside, link, r.toDir);
        if (planted.seen != test::LinkSeen::reparse) {
            std::cout << "note: row \"" << r.what << "\" not run: the link is not seen as one (" << planted.how
                      << ")\n";
            continue;
        }
        const std::uint32_t before = permOf(outside);
        auto sealed = makeTreeReadOnly(top);
        ASSERT_FALSE(sealed);
        EXPECT_EQ(sealed.error().message(), link + " is neither a file nor a folder");
        EXPECT_EQ(permOf(outside), before);
        if (!r.atTop && !onWindows()) {
            // The folders above the link are left as they were.
            EXPECT_EQ(permOf(joinPath({top, "sub"})), 0700u);
            EXPECT_EQ(permOf(top), 0700u);
        }
        // The planted link stays for the TempDir to remove: Wine, asked to
        // remove a Linux link, removes what it leads to instead.
    }
}

TEST(MakeTreeReadOnly, MissingTreeIsTheSystemsError) {
    test::TempDir tmp;
    auto sealed = makeTreeReadOnly(tmp / "nothing");
    ASSERT_FALSE(sealed);
    EXPECT_TRUE(sealed.error().isNotFound()) << sealed.error().message();
    EXPECT_TRUE(sealed.error().message().starts_with("open " + (tmp / "nothing") + ": ")) << sealed.error().message();
}

}  // namespace
}  // namespace wexil
