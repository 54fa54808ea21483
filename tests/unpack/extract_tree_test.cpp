// The cold build of an app tree: the archive streamed out of the gzip blob,
// each member written and proven against its row in row order, and every
// archive that does not hold exactly the table's files refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "platform/fs_seams.h"
#include "support/unpack_fixture.h"
#include "unpack/inflate.h"
#include "unpack/tar.h"

namespace wexil {
namespace {

using test::message;
using test::tarEnd;
using test::tarFile;
using test::tarPart;
using test::TreeFile;

const std::vector<TreeFile> rows = {{"a.js", "aaa"}, {"lib/b.js", "bb"}, {"lib/deep/c.txt", "c"}};

// Everything below `dir`, folders marked with a trailing '/'.
std::vector<std::string> listing(const std::string& dir, const std::string& prefix = "") {
    std::vector<std::string> out;
    for (const std::string& name : test::names(dir)) {
        std::string path = joinPath({dir, name});
        if (lstatPath(path)->isDir()) {
            out.push_back(prefix + name + "/");
            for (const std::string& inner : listing(path, prefix + name + "/")) out.push_back(inner);
        } else {
            out.push_back(prefix + name + "=" + test::readFile(path));
        }
    }
    return out;
}

TEST(ExtractAppTree, WritesEveryRowAndItsFolders) {
    // Folder members are skipped; a path longer than the ustar name field
    // comes in a PAX record.
    const std::string longName = "lib/" + std::string(120, 'n') + ".js";
    std::vector<TreeFile> files = rows;
    files.push_back({longName, "long"});
    std::string tar = tarPart({.name = "lib/", .type = '5'}, "") + tarPart({.name = "lib/deep", .type = '5'}, "");
    tar += test::treeTar(files);
    // A record's padding after the end blocks, as tar writes it.
    tar += std::string(10240 - tar.size() % 10240, '\0');
    auto p = test::makeTreePayload("node", files, "a.js", &tar);
    test::TempDir tmp;
    auto s = extractAppTree(tmp.path(), p->m);
    ASSERT_TRUE(s) << message(s);
    EXPECT_EQ(listing(tmp.path()), (std::vector<std::string>{"a.js=aaa", "lib/", "lib/b.js=bb", "lib/deep/",
                                                             "lib/deep/c.txt=c", longName + "=long"}));
}

// Every file is written before any is flushed, all are made durable by one
// flush, and a failed flush fails the build.
TEST(ExtractAppTree, WritesAllThenFlushesThemTogether) {
    auto p = test::makeTreePayload("node", rows, "a.js");
    static std::vector<std::string> events;
    static std::string root;
    events.clear();
    test::TempDir tmp;
    root = tmp.path();
    beforeSyncHook = [](const std::string& path) -> Status {
        events.push_back("sync " + path);
        return ok();
    };
    beforeFlushWrittenHook = [](const std::string& dir) -> Status {
        // By now every file stands complete.
        for (const TreeFile& f : rows) {
            const std::string path = joinPath({root, f.path});
            if (!test::exists(path) || test::readFile(path) != f.content) events.push_back("missing " + f.path);
        }
        events.push_back("flush " + dir);
        return ok();
    };
    auto s = extractAppTree(tmp.path(), p->m);
    std::vector<std::string> seen = events;

    // A failed flush fails the build with the system's words.
    beforeFlushWrittenHook = [](const std::string&) -> Status { return std::unexpected(Error("Input/output error")); };
    test::TempDir other;
    auto failed = extractAppTree(other.path(), p->m);
    beforeFlushWrittenHook = nullptr;
    beforeSyncHook = nullptr;

    ASSERT_TRUE(s) << message(s);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), "flush " + tmp.path());
    // POSIX flushes the file system at once; Windows then flushes each file,
    // none of them before.
    std::vector<std::string> after(seen.begin() + 1, seen.end());
    std::sort(after.begin(), after.end());
    std::vector<std::string> want;
    if (test::windowsTarget()) {
        for (const TreeFile& f : rows) want.push_back("sync " + joinPath({tmp.path(), f.path}));
        std::sort(want.begin(), want.end());
    }
    EXPECT_EQ(after, want);
    EXPECT_EQ(message(failed), std::string(test::windowsTarget() ? "sync " : "syncfs ") + other.path() +
                                   ": Input/output error");
}

TEST(ExtractAppTree, RefusesAnArchiveThatIsNotTheTable) {
    struct Case {
        const char* what;
        std::string tar;
        std::string reason;  // the error's beginning
        std::function<void(BuildManifest&)> change = nullptr;
    };
    const std::string a = tarFile("a.js", "aaa"), b = tarFile("lib/b.js", "bb"), c = tarFile("lib/deep/c.txt", "c");
    const Case cases[] = {
        {"a member not in the table", a + b + tarFile("lib/x.js", "x") + c + tarEnd(),
         "security warning: unexpected path \"lib/x.js\" in the app tree archive; refusing to execute"},
        {"a member outside the tree", tarFile("../a.js", "aaa") + a + b + c + tarEnd(),
         "security warning: unexpected path \"../a.js\" in the app tree archive"},
        {"a symbolic link", a + tarPart({.name = "lib/b.js", .type = '2', .linkName = "/etc/passwd"}, "") + c + tarEnd(),
         "security warning: unexpected app tree archive entry \"lib/b.js\"; refusing to execute"},
        {"a hard link", a + tarPart({.name = "lib/b.js", .type = '1', .linkName = "a.js"}, "") + c + tarEnd(),
         "security warning: unexpected app tree archive entry \"lib/b.js\""},
        {"a duplicate", a + b + b + c + tarEnd(),
         "security warning: duplicate app file \"lib/b.js\" in the app tree archive; refusing to execute"},
        {"members out of row order", a + c + b + tarEnd(),
         "security warning: app file \"lib/deep/c.txt\" out of order in the app tree archive"},
        {"a missing file", a + b + tarEnd(),
         "security warning: app file \"lib/deep/c.txt\" is missing from the app tree archive; refusing to execute"},
        {"a member longer than its row", a + tarFile("lib/b.js", "bbb") + c + tarEnd(),
         "security warning: " + joinPath({"%DIR%", "lib", "b.js"}) +
             " failed its size check (expected 2, got 3); refusing to execute"},
        {"a member shorter than its row", a + tarFile("lib/b.js", "b") + c + tarEnd(),
         "security warning: " + joinPath({"%DIR%", "lib", "b.js"}) +
             " failed its size check (expected 2, got 1); refusing to execute"},
        {"a member with other content", a + tarFile("lib/b.js", "bB") + c + tarEnd(),
         "security warning: " + joinPath({"%DIR%", "lib", "b.js"}) + " failed its integrity check (expected " +
             test::sha256Hex("bb") + ", got " + test::sha256Hex("bB") + "); refusing to execute"},
        {"an archive cut inside a member", a + b + tarFile("lib/deep/c.txt", "c").substr(0, 512), "tar: truncated archive"},
        {"an archive that is not the manifest's", a + b + c + tarEnd(),
         "security warning: the embedded app tree failed its integrity check (expected " + std::string(64, '0') +
             ", got " + test::sha256Hex(a + b + c + tarEnd()) + "); refusing to execute",
         [](BuildManifest& m) { m.expectedBundleChecksum = std::string(64, '0'); }},
        {"an archive longer than the manifest says", a + b + c + tarEnd(),
         "security warning: the embedded app tree failed its size check (expected 4095, got 4096)",
         [](BuildManifest& m) { m.expectedBundleSize = 4095; }},
        {"an archive shorter than the manifest says", a + b + c + tarEnd(),
         "security warning: the embedded app tree failed its size check (expected 100000, got 4096)",
         [](BuildManifest& m) { m.expectedBundleSize = 100000; }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        auto p = test::makeTreePayload("node", rows, "a.js", &k.tar);
        if (k.change) k.change(p->m);
        test::TempDir tmp;
        const std::string dir = tmp / "tree";
        ASSERT_TRUE(makeDir(dir, 0700));
        auto s = extractAppTree(dir, p->m);
        ASSERT_FALSE(s) << "accepted";
        std::string reason = k.reason;
        if (auto at = reason.find("%DIR%"); at != std::string::npos) reason.replace(at, 5, dir);
        EXPECT_TRUE(s.error().message().starts_with(reason)) << s.error().message();
        // Nothing ever lands outside the directory.
        EXPECT_EQ(test::names(tmp.path()), std::vector<std::string>{"tree"});
    }
}

// The members' own sizes are not trusted: a row's size bounds what its file
// gets, so a member claiming far more stops one byte past the row.
TEST(ExtractAppTree, RowSizeBoundsWhatIsWritten) {
    const std::string huge(1 << 20, 'h');
    const std::string tar = tarFile("a.js", huge) + tarEnd();
    auto p = test::makeTreePayload("node", {{"a.js", "aaa"}}, "a.js", &tar);
    test::TempDir tmp;
    auto s = extractAppTree(tmp.path(), p->m);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "security warning: " + joinPath({tmp.path(), "a.js"}) +
                                       " failed its size check (expected 3, got 4); refusing to execute");
}

// The streaming reader gives the same members as the one over memory.
TEST(TarStream, ReadsWhatTheReaderOverMemoryReads) {
    std::string tar = tarPart({.name = "PaxHeader", .type = 'x'}, test::paxRecord("path", std::string(200, 'p'))) +
                      tarFile("x", std::string(700, 'x')) + tarPart({.name = "d/", .type = '5'}, "") +
                      tarFile("empty", "") + tarPart({.name = "l", .type = '2', .linkName = "x"}, "") + tarEnd();
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{512}, tar.size()}) {
        SCOPED_TRACE(piece);
        std::size_t at = 0;
        TarStream stream([&]() -> Result<std::span<const std::byte>> {
            auto part = std::as_bytes(std::span(tar.data() + at, std::min(piece, tar.size() - at)));
            at += part.size();
            return part;
        });
        TarReader memory(std::as_bytes(std::span(tar.data(), tar.size())));
        for (;;) {
            auto want = memory.next();
            auto got = stream.next();
            ASSERT_TRUE(want && got) << message(got);
            ASSERT_EQ(want->has_value(), got->has_value());
            if (!*want) break;
            EXPECT_EQ((*got)->name, (*want)->name);
            EXPECT_EQ((*got)->type, (*want)->type);
            EXPECT_EQ((*got)->linkName, (*want)->linkName);
            std::string data;
            for (;;) {
                auto d = stream.data();
                ASSERT_TRUE(d) << message(d);
                if (d->empty()) break;
                data.append(reinterpret_cast<const char*>(d->data()), d->size());
            }
            EXPECT_EQ(data, std::string(reinterpret_cast<const char*>((*want)->data.data()), (*want)->data.size()));
        }
        ASSERT_TRUE(stream.drain());
        EXPECT_EQ(at, tar.size());
    }
}

}  // namespace
}  // namespace wexil
