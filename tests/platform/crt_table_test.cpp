// The C runtime's table of inherited descriptors: its bytes, and what a
// launcher passes on of it.
#include "platform/crt_table.h"

#include <gtest/gtest.h>

#include <string>

namespace wexil {
namespace {

std::vector<std::byte> bytesOf(const std::string& hex) {
    std::vector<std::byte> out;
    for (std::size_t k = 0; k + 1 < hex.size(); k += 2) {
        out.push_back(static_cast<std::byte>(std::stoul(hex.substr(k, 2), nullptr, 16)));
    }
    return out;
}

constexpr std::uint64_t none = crtNoHandle;

TEST(CrtTable, ReadsTheLayoutTheCRuntimeWrites) {
    // Two descriptors: flags 0x09 and 0x41, handles 0x1122334455667788 and
    // 0x40, each little-endian and unaligned.
    std::string hex = "02000000" "0941" "8877665544332211" "4000000000000000";
    std::vector<CrtDescriptor> want = {{0x09, 0x1122334455667788}, {0x41, 0x40}};
    EXPECT_EQ(readCrtTable(bytesOf(hex)), want);
    EXPECT_EQ(writeCrtTable(want), bytesOf(hex));
    // Bytes past the table are not part of it.
    EXPECT_EQ(readCrtTable(bytesOf(hex + "ffff")), want);
}

TEST(CrtTable, MalformedTablesReadAsNone) {
    const char* cases[] = {
        "",                                       // no count
        "010000",                                 // a short count
        "02000000" "0941" "8877665544332211",     // room for one handle of two
        "ffffffff" "01" "0000000000000000",       // a negative count
    };
    for (const char* hex : cases) {
        SCOPED_TRACE(hex);
        EXPECT_TRUE(readCrtTable(bytesOf(hex)).empty());
    }
    EXPECT_TRUE(writeCrtTable({}).empty());
}

struct ForwardCase {
    const char* what;
    std::vector<CrtDescriptor> table;
    std::vector<CrtDescriptor> forwarded;
    std::vector<std::uint64_t> handles;
};

TEST(CrtTable, ForwardsTheDescriptorsAboveTheStandardThreeThatTheChildCanInherit) {
    // Handles 0x100 to 0x1ff count as inheritable handles of the launcher.
    auto inheritable = [](std::uint64_t h) { return h >= 0x100 && h < 0x200; };
    const ForwardCase cases[] = {
        {"a Node parent's IPC channel at 3",
         {{0x09, 0x104}, {0x09, 0x108}, {0x09, 0x10c}, {0x09, 0x110}},
         {{0, none}, {0, none}, {0, none}, {0x09, 0x110}},
         {0x110}},
        {"standard descriptors only", {{0x09, 0x104}, {0x01, 0x108}, {0x01, 0x10c}}, {}, {}},
        {"closed, stale or foreign entries",
         {{0x01, 0x104}, {0x01, 0x108}, {0x01, 0x10c}, {0x00, 0x110}, {0x01, none}, {0x01, 0x300}, {0x01, 0x120},
          {0x01, 0x0}},
         {{0, none}, {0, none}, {0, none}, {0, none}, {0, none}, {0, none}, {0x01, 0x120}},
         {0x120}},
        {"one handle at two numbers",
         {{0x01, 0x104}, {0x01, 0x108}, {0x01, 0x10c}, {0x09, 0x130}, {0x09, 0x130}},
         {{0, none}, {0, none}, {0, none}, {0x09, 0x130}, {0x09, 0x130}},
         {0x130}},
        {"nothing passable above 2", {{0x01, 0x104}, {0x01, 0x108}, {0x01, 0x10c}, {0x01, 0x300}}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CrtForwarding f = forwardCrtTable(c.table, inheritable);
        EXPECT_EQ(f.table, c.forwarded);
        EXPECT_EQ(f.handles, c.handles);
    }
}

}  // namespace
}  // namespace wexil
