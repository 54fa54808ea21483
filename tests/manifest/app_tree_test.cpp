// The payload reader's app tree (flags bit 0): a good tree becomes the
// manifest's app table, and every rule of the tree's fields and paths,
// broken on its own, is refused with the text that names it.
#include "manifest/payload_format.h"

#include <gtest/gtest.h>

#include <functional>

#include "manifest/app_paths.h"
#include "support/payload_writer.h"
#include "platform/image.h"

namespace wexil::test {
namespace {

const std::string digestA(64, 'a');

PayloadSpec treeSpec(std::string target = std::string(ownTarget())) {
    PayloadSpec s;
    s.target = std::move(target);
    s.flags = 1;
    s.appTable = true;
    s.appEntry = "dist/cli.js";
    s.appFiles = {{"dist/cli.js", 120, std::string(64, '1'), 0644},
                  {"node_modules/left-pad/index.js", 0, std::string(64, '2'), 0600},
                  {"node_modules/left-pad/package.json", 7, std::string(64, '3'), 0644},
                  {"README", 5, std::string(64, '4'), 0755}};
    return s;
}

std::string readError(const PayloadSpec& s, std::string_view target) {
    const std::string bytes = writePayload(s);
    auto m = readPayload(asPayloadBytes(bytes), target);
    return m ? std::string("<accepted>") : m.error().message();
}

TEST(ReadAppTree, ReadsTheEntryAndTheRowsInTableOrder) {
    const std::string bytes = writePayload(treeSpec());
    auto m = readPayload(asPayloadBytes(bytes), ownTarget());
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_TRUE(m->appTree);
    EXPECT_EQ(m->appEntry, "dist/cli.js");
    ASSERT_EQ(m->expectedAppFiles.size(), 4u);
    const PayloadSpec s = treeSpec();
    for (std::size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(m->expectedAppFiles[k].name, s.appFiles[k].name);
        EXPECT_EQ(m->expectedAppFiles[k].size, static_cast<std::int64_t>(s.appFiles[k].size));
        EXPECT_EQ(m->expectedAppFiles[k].checksum, s.appFiles[k].checksum);
        EXPECT_EQ(m->expectedAppFiles[k].mode, s.appFiles[k].mode);
    }
    // The single-file payload keeps its meaning: no tree.
    PayloadSpec plain = treeSpec();
    plain.flags = 0;
    plain.appTable = false;
    const std::string plainBytes = writePayload(plain);
    auto single = readPayload(asPayloadBytes(plainBytes), ownTarget());
    ASSERT_TRUE(single) << single.error().message();
    EXPECT_FALSE(single->appTree);
    EXPECT_TRUE(single->expectedAppFiles.empty());
    EXPECT_EQ(single->appEntry, "");
}

TEST(ReadAppTree, TakesTheLimitsThemselves) {
    PayloadSpec s = treeSpec();
    s.appFiles.clear();
    // 4096 bytes of path, the most a str holds.
    std::string deep;
    while (deep.size() + 4 < 4096) deep += "abc/";
    deep += std::string(4096 - deep.size(), 'z');
    s.appFiles.push_back({deep, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()), digestA, 0777});
    s.appEntry = deep;
    auto m = readPayload(asPayloadBytes(writePayload(s)), ownTarget());
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(m->expectedAppFiles[0].name.size(), 4096u);
}

struct TreeDamage {
    const char* rule;
    std::function<void(PayloadSpec&)> change;
    std::string reason;
};

// A row's bytes: str path, u64 size, hex checksum, u32 mode, no pieces
// (their u32 count 0).
std::size_t rowBytes(std::string_view path) { return 4 + path.size() + 8 + 64 + 4 + 4; }

TEST(ReadAppTree, RefusesEachBrokenRuleNamingIt) {
    auto path = [](std::size_t row, std::string p) {
        return [row, p](PayloadSpec& s) { s.appFiles[row].name = p; };
    };
    const TreeDamage cases[] = {
        // Flags.
        {"flag bit 1", [](PayloadSpec& s) { s.flags = 2; }, "unknown flags 2"},
        {"flag bits 0 and 1", [](PayloadSpec& s) { s.flags = 3; }, "unknown flags 3"},
        {"flag bit 31", [](PayloadSpec& s) { s.flags = 0x80000001u; }, "unknown flags 2147483649"},
        {"tree flag without the table", [](PayloadSpec& s) { s.appTable = false; }, "the table ends inside appEntry"},
        {"the table without the flag", [](PayloadSpec& s) { s.flags = 0; },
         std::to_string(4 + 11 + 4 + rowBytes("dist/cli.js") + rowBytes("node_modules/left-pad/index.js") +
                            rowBytes("node_modules/left-pad/package.json") + rowBytes("README")) +
             " trailing bytes in the table"},
        // Counts.
        {"no rows", [](PayloadSpec& s) { s.appFiles.clear(); }, "appCount is 0: an app tree has at least one file"},
        {"appCount above the limit", [](PayloadSpec& s) { s.appCount = 1048577; }, "appCount 1048577 is more than 1048576"},
        {"appCount beyond the rows", [](PayloadSpec& s) { s.appCount = 5; }, "the table ends inside app file 5 path"},
        {"appCount short of the rows", [](PayloadSpec& s) { s.appCount = 3; },
         std::to_string(rowBytes("README")) + " trailing bytes in the table"},
        // One path's form.
        {"empty path", path(1, ""), "app file 2: path is empty"},
        {"leading slash", path(1, "/etc/passwd"), "app file 2: path \"/etc/passwd\" begins with '/'"},
        {"trailing slash", path(3, "docs/"), "app file 4: path \"docs/\" ends with '/'"},
        {"empty component", path(1, "a//b"), "app file 2: path \"a//b\" has an empty component"},
        {"dot component", path(1, "a/./b"), "app file 2: path \"a/./b\" has a \".\" component"},
        {"dot alone", path(3, "."), "app file 4: path \".\" has a \".\" component"},
        {"dot-dot component", path(1, "a/../../b"), "app file 2: path \"a/../../b\" has a \"..\" component"},
        {"dot-dot first", path(0, "../cli.js"), "app file 1: path \"../cli.js\" has a \"..\" component"},
        {"backslash", path(1, "a\\..\\b"), "app file 2: path \"a\\\\..\\\\b\" has component \"a\\\\..\\\\b\", not a plain file name"},
        {"colon", path(1, "c:/x"), "app file 2: path \"c:/x\" has component \"c:\", not a plain file name"},
        {"NUL", path(1, std::string("a\0b", 3)), "app file 2 path: holds a NUL byte"},
        {"path too long", path(1, std::string(4097, 'x')), "app file 2 path: length 4097 is more than 4096"},
        // Paths as a tree.
        {"duplicate", path(2, "node_modules/left-pad/index.js"),
         "app file 3: path \"node_modules/left-pad/index.js\" occurs twice"},
        {"file then a path below it", path(3, "dist/cli.js/x"),
         "app file 1: path \"dist/cli.js\" is a folder of app file 4"},
        {"path then a file that is its folder", path(3, "node_modules/left-pad"),
         "app file 4: path \"node_modules/left-pad\" is a folder of app file 2"},
        // Rows' fields.
        {"size above 2^63-1", [](PayloadSpec& s) { s.appFiles[2].size = std::uint64_t{1} << 63; },
         "app file 3: size 9223372036854775808 is more than 2^63-1"},
        {"upper-case digest", [](PayloadSpec& s) { s.appFiles[0].checksum = std::string(64, 'A'); },
         "app file 1 checksum: not 64 lower-case hexadecimal digits"},
        {"mode beyond permission bits", [](PayloadSpec& s) { s.appFiles[3].mode = 04755; },
         "app file 4: mode 04755 is more than permission bits"},
        // The entry.
        {"entry not a row", [](PayloadSpec& s) { s.appEntry = "dist/main.js"; },
         "appEntry \"dist/main.js\" is not a path of the app table"},
        {"entry a folder", [](PayloadSpec& s) { s.appEntry = "dist"; }, "appEntry \"dist\" is not a path of the app table"},
        {"entry spelled otherwise", [](PayloadSpec& s) { s.appEntry = "./dist/cli.js"; },
         "appEntry \"./dist/cli.js\" is not a path of the app table"},
        {"empty entry", [](PayloadSpec& s) { s.appEntry = ""; }, "appEntry \"\" is not a path of the app table"},
        {"entry too long", [](PayloadSpec& s) { s.appEntry = std::string(4097, 'e'); },
         "appEntry: length 4097 is more than 4096"},
    };
    for (const TreeDamage& c : cases) {
        SCOPED_TRACE(c.rule);
        PayloadSpec s = treeSpec();
        c.change(s);
        const std::string bytes = writePayload(s);
        auto m = readPayload(asPayloadBytes(bytes), ownTarget());
        EXPECT_FALSE(m) << "accepted";
        if (m) continue;
        EXPECT_EQ(m.error().message(), c.reason);
        EXPECT_EQ(m.error().cause(), nullptr);
    }
}

// Names Windows cannot hold, and paths or folders that differ only in
// case, refused for a windows-amd64 target only; each target read as its
// launcher reads it.
TEST(ReadAppTree, RefusesWhatWindowsCannotHoldForWindowsOnly) {
    struct PathCase {
        std::vector<std::string> paths;
        const char* windowsReason;  // "" when Windows takes the paths too
    };
    const PathCase cases[] = {
        {{"a.js", "con/x.js"}, "app file 2: path \"con/x.js\" has component \"con\", which cannot be a file name on Windows"},
        {{"lib/nul.txt"}, "app file 1: path \"lib/nul.txt\" has component \"nul.txt\", which cannot be a file name on Windows"},
        {{"dir./a.js"}, "app file 1: path \"dir./a.js\" has component \"dir.\", which cannot be a file name on Windows"},
        {{"a.js "}, "app file 1: path \"a.js \" has component \"a.js \", which cannot be a file name on Windows"},
        {{"Readme.md", "x.js", "README.md"},
         "app file 3: path \"README.md\" and \"Readme.md\" differ only in case, which Windows does not tell apart"},
        // Two folders, or a folder and a file, that would be one on Windows.
        {{"Lib/a.js", "lib/b.js"},
         "app file 2: path \"lib\" and \"Lib\" differ only in case, which Windows does not tell apart"},
        {{"data", "DATA/x"},
         "app file 2: path \"DATA\" and \"data\" differ only in case, which Windows does not tell apart"},
        // Letters beyond ASCII fold too; a short (8.3) name's form and a
        // device name with spaces before its dot are refused.
        {{"Été/a.js", "été/b.js"},
         "app file 2: path \"été\" and \"Été\" differ only in case, which Windows does not tell apart"},
        {{"lib/longfi~1.js"},
         "app file 1: path \"lib/longfi~1.js\" has component \"longfi~1.js\", which cannot be a file name on Windows"},
        {{"nul .txt"}, "app file 1: path \"nul .txt\" has component \"nul .txt\", which cannot be a file name on Windows"},
        {{"console.js", "com10/x.js", "Lib/a.js", "Lib/b.js", "lib2/a.js"}, ""},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.paths.front() + " .. " + c.paths.back());
        for (const char* target : {"windows-amd64", "linux-amd64"}) {
            SCOPED_TRACE(target);
            PayloadSpec s = treeSpec(target);
            s.appFiles.clear();
            for (const std::string& p : c.paths) s.appFiles.push_back({p, 1, digestA, 0644});
            s.appEntry = c.paths.front();
            const std::string got = readError(s, target);
            if (std::string_view(target) == "windows-amd64" && *c.windowsReason != '\0') {
                EXPECT_EQ(got, c.windowsReason);
            } else {
                EXPECT_EQ(got, "<accepted>");
            }
        }
    }
}

// The folders the cache makes and proves come from the same rule.
TEST(AppTreeLayout, ListsEveryFolderWithItsNames) {
    const std::vector<ExpectedFile> rows = {
        {"z.js", 1, digestA, 0644}, {"a/b/c.js", 1, digestA, 0644}, {"a/d.js", 1, digestA, 0644},
        {"a/b/e/f.js", 1, digestA, 0644}};
    auto layout = layOutAppTree(rows, false, [](std::size_t k) { return std::to_string(k); });
    ASSERT_TRUE(layout) << layout.error().message();
    const std::map<std::string, std::vector<std::string>> want = {
        {"", {"a", "z.js"}}, {"a", {"b", "d.js"}}, {"a/b", {"c.js", "e"}}, {"a/b/e", {"f.js"}}};
    EXPECT_EQ(layout->folders, want);
}

}  // namespace
}  // namespace wexil::test
