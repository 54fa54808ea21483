// The launcher's own files in the bundle domain: kept when they hold the
// launcher's bytes, written afresh over anything else, never through a link.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "launcher/fence.h"
#include "platform/safe_open.h"
#include "support/cache_fixture.h"
#include "support/links.h"

namespace wexil {
namespace {

// Most tests plant something at one name in the bundle-v1 folder, call ensureDomainFile with these
// three bytes, then read the disk back to see what was kept, replaced or refused. The fixture
// gives each test its own temporary cache root, so state passes only between the cases of the
// table test, which clears the name itself. The last test plants leftovers instead and runs
// pruneStaging over the root.
constexpr std::string_view content = "{}\n";

// Members are initialised in the order they stand: dir must come first, because cache, domain and
// path are built from its path.
struct DomainFileTest : ::testing::Test {
    test::TempDir dir;
    Cache cache{dir.path()};
    std::string domain = joinPath({dir.path(), "bundle-v1"});
    std::string path = joinPath({domain, "package.json"});
    void SetUp() override { ASSERT_TRUE(makeDir(domain, 0700)); }
};

TEST_F(DomainFileTest, WhateverStandsThereTheLauncherFindsItsOwnBytes) {
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> plant;
    };
    // Two cases defeat shortcuts: "[]\n" has the same three bytes of length as the content, so
    // comparing sizes would miss it, and the content plus a space begins with the right bytes, so
    // comparing a prefix would.
    const Case cases[] = {
        {"nothing", [](const std::string&) {}},
        {"the same bytes", [](const std::string& p) { test::writeFile(p, std::string(content)); }},
        {"other bytes of the same length", [](const std::string& p) { test::writeFile(p, "[]\n"); }},
        {"a module type", [](const std::string& p) { test::writeFile(p, "{\"type\":\"module\"}\n"); }},
        {"the bytes and more", [](const std::string& p) { test::writeFile(p, std::string(content) + " "); }},
        {"an empty file", [](const std::string& p) { test::writeFile(p, ""); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (void)removeFile(path);
        c.plant(path);
        auto got = ensureDomainFile(cache, "package.json", content);
        ASSERT_TRUE(got) << test::message(got);
        EXPECT_EQ(got->path, path);
        EXPECT_EQ(got->held.isOpen(), openedFilesStayPut);
        EXPECT_EQ(test::readFile(path), content);
        // Nothing half written is left beside it.
        EXPECT_EQ(test::names(domain), std::vector<std::string>{"package.json"});
    }
}

TEST_F(DomainFileTest, AFileThatHoldsTheBytesIsKeptAsItIs) {
    test::writeFile(path, std::string(content));
    // Rewriting the same bytes would leave the content equal, so the stamps before and after are
    // compared instead.
    auto before = pathStamp(path);
    ASSERT_TRUE(before);
    auto got = ensureDomainFile(cache, "package.json", content);
    ASSERT_TRUE(got) << test::message(got);
    auto after = pathStamp(path);
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, *before);
}

TEST_F(DomainFileTest, ALinkAtTheNameIsReplacedAndItsTargetLeftAlone) {
    const std::string outside = dir / "outside.json";
    test::writeFile(outside, "{\"type\":\"commonjs\"}\n");
    auto link = test::plantSymlink(outside, path, false);
    // Without a real link at the name the checks below would prove nothing, so the test skips and
    // says how planting went.
    if (link.seen != test::LinkSeen::reparse) GTEST_SKIP() << link.how;
    auto got = ensureDomainFile(cache, "package.json", content);
    ASSERT_TRUE(got) << test::message(got);
    auto reparse = hasReparsePoint(path);
    ASSERT_TRUE(reparse);
    EXPECT_EQ(*reparse, ReparseState::none);
    EXPECT_EQ(test::readFile(path), content);
    // The target's text differs from the launcher's, so a write that followed the link would show
    // here.
    EXPECT_EQ(test::readFile(outside), "{\"type\":\"commonjs\"}\n");
}

TEST_F(DomainFileTest, AFolderAtTheNameFailsTheLaunchInOneLine) {
    ASSERT_TRUE(makeDir(path, 0700));
    // The file inside shows that the folder is neither emptied nor removed to make room.
    test::writeFile(joinPath({path, "kept"}), "kept\n");
    auto got = ensureDomainFile(cache, "package.json", content);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().message().starts_with("failed to prepare the cache file " + path + ": "))
        << got.error().message();
    EXPECT_EQ(test::readFile(joinPath({path, "kept"})), "kept\n");
}

// What a launcher killed between writing a file and renaming it into place
// left is swept when the cache is opened; nothing else is.
TEST_F(DomainFileTest, AFileLeftHalfWrittenIsSweptWhenTheCacheOpens) {
    // Swept names end in ".partial-" and sixteen lowercase hex digits.
    const std::vector<std::string> left{"package.json.partial-0123456789abcdef",
                                        fenceFileName() + ".partial-fedcba9876543210"};
    // Each of these misses in one way: four digits, uppercase digits, nothing before the suffix,
    // text after it.
    const std::vector<std::string> kept{"package.json.partial-0123", "kept.json.partial-0123456789ABCDEF",
                                        ".partial-0123456789abcdef", "notes.partial-0123456789abcdef.txt"};
    for (const std::string& n : left) test::writeFile(joinPath({domain, n}), "{");
    for (const std::string& n : kept) test::writeFile(joinPath({domain, n}), "kept\n");
    // A folder stays even when its name fits the pattern.
    ASSERT_TRUE(makeDir(joinPath({domain, "dir.partial-0123456789abcdef"}), 0700));
    auto pruned = pruneStaging(dir.path());
    EXPECT_TRUE(pruned) << test::message(pruned);
    std::vector<std::string> want = kept;
    want.push_back("dir.partial-0123456789abcdef");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(test::names(domain), want);
}

}  // namespace
}  // namespace wexil
