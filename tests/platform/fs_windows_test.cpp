#include <gtest/gtest.h>
#include <windows.h>

#include "platform/fs.h"
#include "platform/wide_windows.h"
#include "support/support.h"

namespace wexil {
namespace {

constexpr DWORD reparse = FILE_ATTRIBUTE_REPARSE_POINT;
constexpr DWORD directory = FILE_ATTRIBUTE_DIRECTORY;

struct modeCase {
    const char* name;
    DWORD attrs;
    DWORD tag;
    DWORD fileType;
    std::uint32_t type;  // the expected type flags
};

// Junctions cannot be made under Wine, nor most of these objects; the
// mapping itself is checked here for every row of the type table.
constexpr modeCase modeCases[] = {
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
    test::tempDir dir;
    auto f = createExclusive(dir / "f", 0600);
    ASSERT_TRUE(f);
    DWORD flags = 0;
    ASSERT_TRUE(::GetHandleInformation(reinterpret_cast<HANDLE>(f->native()), &flags));
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
}

TEST(CreateExclusive, ReadOnlyWhenOwnerWriteBitClear) {
    test::tempDir dir;
    auto f = createExclusive(dir / "ro", 0400);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->writeAll(std::as_bytes(std::span("data", 4))));
    ASSERT_TRUE(f->close());
    EXPECT_EQ(lstatPath(dir / "ro")->mode & 0200, 0u);
    EXPECT_EQ(test::readFile(dir / "ro"), "data");
}

}  // namespace
}  // namespace wexil
