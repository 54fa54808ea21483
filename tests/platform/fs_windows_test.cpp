#include <gtest/gtest.h>
#include <windows.h>

#include "platform/fs.h"
#include "platform/fs_seams.h"
#include "support/links.h"
#include "platform/wide_windows.h"
#include "support/support.h"

namespace wexil {
namespace {

constexpr DWORD reparse = FILE_ATTRIBUTE_REPARSE_POINT;
constexpr DWORD directory = FILE_ATTRIBUTE_DIRECTORY;

struct ModeCase {
    const char* name;
    DWORD attrs;
    DWORD tag;
    DWORD fileType;
    std::uint32_t type;  // the expected type flags
};

// Junctions cannot be made under Wine, nor most of these objects; the
// mapping itself is checked here for every row of the type table.
constexpr ModeCase modeCases[] = {
    {"plain file", FILE_ATTRIBUTE_ARCHIVE, 0, FILE_TYPE_DISK, 0},
    {"directory", directory, 0, FILE_TYPE_DISK, modeDir},
    {"symlink to a file", reparse, 0xA000000C, FILE_TYPE_DISK, modeSymlink},
    {"symlink to a directory", reparse | directory, 0xA000000C, FILE_TYPE_DISK, modeSymlink},
    {"junction", reparse | directory, 0xA0000003, FILE_TYPE_DISK, modeSymlink},
    {"console or NUL", 0, 0, FILE_TYPE_CHAR, modeDevice | modeCharDevice},
    {"pipe", 0, 0, FILE_TYPE_PIPE, modeNamedPipe},
    {"unix socket", reparse, 0x80000023, FILE_TYPE_DISK, modeSocket},
    {"deduplicated file", reparse, 0x80000013, FILE_TYPE_DISK, 0},
    {"cloud file", reparse, 0x9000001A, FILE_TYPE_DISK, modeIrregular},
    {"directory of another reparse kind", reparse | directory, 0x9000001A, FILE_TYPE_DISK, modeDir},
    {"link tag without the reparse bit", 0, 0xA000000C, FILE_TYPE_DISK, 0},
};

TEST(ModeWord, WindowsTypeTable) {
    for (const auto& c : modeCases) {
        SCOPED_TRACE(c.name);
        std::uint32_t m = windowsModeWord(c.attrs, c.tag, c.fileType);
        EXPECT_EQ(m & modeTypeMask, c.type);
    }
    EXPECT_EQ(windowsModeWord(FILE_ATTRIBUTE_READONLY, 0, FILE_TYPE_DISK) & modePermMask, 0444u);
    EXPECT_EQ(windowsModeWord(0, 0, FILE_TYPE_DISK) & modePermMask, 0666u);
}

TEST(CreateExclusive, HandleIsNotInheritable) {
    test::TempDir dir;
    auto f = createExclusive(dir / "f", 0600);
    ASSERT_TRUE(f);
    DWORD flags = 0;
    ASSERT_TRUE(::GetHandleInformation(reinterpret_cast<HANDLE>(f->native()), &flags));
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
}

TEST(CreateExclusive, ReadOnlyWhenOwnerWriteBitClear) {
    test::TempDir dir;
    auto f = createExclusive(dir / "ro", 0400);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->writeAll(std::as_bytes(std::span("data", 4))));
    ASSERT_TRUE(f->close());
    EXPECT_EQ(lstatPath(dir / "ro")->mode & 0200, 0u);
    EXPECT_EQ(test::readFile(dir / "ro"), "data");
}

// A directory of the tree swapped for a link to a directory outside it,
// after the walk listed it and before the walk enters it: the walk must
// judge what it opens, not what it listed, and remove the link as itself.
class SwapBeforeEntering : public ::testing::Test {
protected:
    static inline std::string swapAt, swapTo, movedTo;
    static inline test::PlantedLink planted;

    static void swap(const std::string& path) {
        if (path != swapAt) return;
        if (!::MoveFileExW(wideString(path).c_str(), wideString(movedTo).c_str(), 0)) return;
        planted = test::plantSymlink(swapTo, path, true);
    }
    void TearDown() override { removeAllBeforeEntering = nullptr; }
};

TEST_F(SwapBeforeEntering, LinkSwappedInIsNeverEntered) {
    test::TempDir dir;
    const std::string outside = dir / "outside";
    ASSERT_TRUE(makeDir(outside, 0700));
    test::writeFile(joinPath({outside, "keep"}), "keep");
    ASSERT_TRUE(makeDir(joinPath({outside, "sub"}), 0700));
    test::writeFile(joinPath({outside, "sub", "keep"}), "keep");
    const std::string tree = dir / "tree";
    ASSERT_TRUE(makeDir(tree, 0700));
    ASSERT_TRUE(makeDir(joinPath({tree, "sub"}), 0700));
    test::writeFile(joinPath({tree, "sub", "own"}), "own");
    test::writeFile(joinPath({tree, "file"}), "own");

    swapAt = joinPath({tree, "sub"});
    swapTo = outside;
    movedTo = dir / "moved";
    planted = {};
    removeAllBeforeEntering = swap;
    auto r = removeAll(tree);
    removeAllBeforeEntering = nullptr;
    if (planted.seen == test::LinkSeen::invisible) GTEST_SKIP() << "no link swapped in: " << planted.how;

    EXPECT_EQ(test::readFile(joinPath({outside, "keep"})), "keep") << planted.how;
    EXPECT_EQ(test::readFile(joinPath({outside, "sub", "keep"})), "keep") << planted.how;
    EXPECT_EQ(test::readFile(joinPath({movedTo, "own"})), "own");
    if (test::underWine()) {
        // Wine opens the target of a Linux link even when asked for the link
        // itself, so the walk sees another directory than the one it listed
        // and leaves it; the tree's own removal then finds it not empty.
        ASSERT_FALSE(r);
        ASSERT_NE(r.error().cause(), nullptr) << r.error().message();
        EXPECT_EQ(r.error().cause()->code(), ERROR_DIR_NOT_EMPTY) << r.error().message();
        EXPECT_EQ(r.error().message(), "remove " + tree + ": " + r.error().cause()->message());
        auto left = listDir(tree);
        ASSERT_TRUE(left) << left.error().message();
        EXPECT_EQ(*left, std::vector<std::string>{"sub"});
        GTEST_SKIP() << "Wine cannot remove a Linux link as itself; what it points at was kept";
    }
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(lstatPath(tree).error().isNotFound());
}

}  // namespace
}  // namespace wexil
