#include "launcher/elf.h"

#include <gtest/gtest.h>

#include "support/elf_fixture.h"
#include "support/support.h"

namespace wexil {
namespace {

using test::buildElf;
using test::ElfSpec;

std::string interpreterOf(const std::string& bytes) {
    test::TempDir dir;
    std::string path = dir / "prog";
    test::writeFile(path, bytes);
    return elfInterpreter(path);
}

TEST(ElfInterpreter, ReadsEveryClassByteOrderAndMachine) {
    struct LayoutCase {
        bool is64, bigEndian;
        std::uint16_t machine;
        const char* interp;
    };
    constexpr LayoutCase cases[] = {
        {true, false, 0, "/lib/ld-musl-x86_64.so.1"},
        {true, true, 0, "/lib/ld-musl-x86_64.so.1"},
        {false, false, 0, "/lib/ld-musl-x86_64.so.1"},
        {false, true, 0, "/lib/ld-musl-x86_64.so.1"},
        {true, false, 183, "/lib/ld-linux-aarch64.so.1"},  // EM_AARCH64
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.is64 ? "64" : "32") + (c.bigEndian ? " big " : " little ") + c.interp);
        ElfSpec s;
        s.is64 = c.is64;
        s.bigEndian = c.bigEndian;
        s.machine = c.machine;
        s.interp = c.interp;
        EXPECT_EQ(interpreterOf(buildElf(s)), c.interp);
    }
}

TEST(ElfInterpreter, DropsOnlyTrailingNuls) {
    ElfSpec s;
    s.interpTail = std::string(5, '\0');
    EXPECT_EQ(interpreterOf(buildElf(s)), "/lib64/ld-linux-x86-64.so.2");
    s.interp = std::string("/a\0b", 4);
    s.interpTail = "";
    EXPECT_EQ(interpreterOf(buildElf(s)), std::string("/a\0b", 4));
    s.interp = "";
    s.interpTail = std::string(3, '\0');
    EXPECT_EQ(interpreterOf(buildElf(s)), "");
}

TEST(ElfInterpreter, EmptyWithoutInterpreterHeader) {
    ElfSpec s;
    s.withInterp = false;
    EXPECT_EQ(interpreterOf(buildElf(s)), "");
}

// Damaged and hostile files: each must give the empty string without
// crashing or allocating what a header claims.
TEST(ElfInterpreter, EmptyForTruncatedOrHostileFiles) {
    const std::string good = buildElf(ElfSpec{});
    const auto o = test::offsetsOf(true);
    auto with = [&](std::size_t at, std::uint64_t v, std::size_t width) {
        std::string b = good;
        test::put(b, at, v, width, false);
        return b;
    };
    struct Damage {
        const char* what;
        std::string bytes;
    };
    const Damage cases[] = {
        {"empty file", ""},
        {"not ELF (PE)", "MZ\x90" + std::string(200, '\0')},
        {"magic only", "\x7f" "ELF"},
        {"unknown class", with(4, 3, 1)},
        {"unknown byte order", with(5, 0, 1)},
        {"header cut short", good.substr(0, 40)},
        {"table cut short", good.substr(0, 64 + 56 + 20)},
        {"path cut short", good.substr(0, good.size() - 4)},
        {"table offset past the end", with(o.phoff, good.size() + 1, 8)},
        {"table offset wraps around", with(o.phoff, ~std::uint64_t{0} - 10, 8)},
        {"entry size below a header", with(o.phentsize, 16, 2)},
        {"more headers than the file holds", with(o.phnum, 0xffff, 2)},
        {"segment offset past the end", with(o.interpHeader + o.offsetField, 1ull << 62, 8)},
        {"segment size past the end", with(o.interpHeader + o.fileszField, good.size(), 8)},
        {"segment size huge", with(o.interpHeader + o.fileszField, ~std::uint64_t{0}, 8)},
        {"segment offset plus size wraps", [&] {
             std::string b = with(o.interpHeader + o.offsetField, ~std::uint64_t{0} - 2, 8);
             test::put(b, o.interpHeader + o.fileszField, 8, 8, false);
             return b;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(interpreterOf(c.bytes), "");
    }
}

TEST(ElfInterpreter, EmptyForMissingFileOrDirectory) {
    test::TempDir dir;
    EXPECT_EQ(elfInterpreter(dir / "missing"), "");
    EXPECT_EQ(elfInterpreter(dir.path()), "");
}

TEST(ElfInterpreter, LargeSegmentsAreRefused) {
    ElfSpec s;
    s.interp = "/" + std::string(5000, 'x');
    EXPECT_EQ(interpreterOf(buildElf(s)), "");
}

}  // namespace
}  // namespace wexil
