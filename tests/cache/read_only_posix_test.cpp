// An app tree as a plain user meets it on Linux: nothing in it can be made,
// changed, renamed or removed, and the cache still removes such trees
// itself. Root is not stopped by file permissions, so as root these cases
// run in a child process under an unprivileged user (RunAsAnUnprivilegedUser
// in root_posix_test.cpp).
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/cache_fixture.h"

namespace wexil {
namespace {

using test::message;

Status created(Result<File> file) {
    if (!file) return std::unexpected(file.error());
    return ok();
}

const std::vector<test::TreeFile> appFiles = {{"dist/cli.js", "import './lib/run.js';\n"},
                                              {"dist/lib/run.js", "export const run = 1;\n"},
                                              {"node_modules/dep/index.js", "module.exports = 1;\n"},
                                              {"package.json", "{}"}};

class UnprivilegedTree : public ::testing::Test {
public:
    void SetUp() override {
        if (::geteuid() == 0) GTEST_SKIP() << "needs an unprivileged user; root runs it through setpriv";
        char templ[] = "/tmp/wexil-tree-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        dir = templ;
        cache.root = joinPath({dir, "cache"});
        for (const std::string& d : {cache.root, domain(), joinPath({cache.root, "runtime-v1"})}) {
            ASSERT_TRUE(makeDir(d, 0700));
        }
        payload = test::makeTreePayload("the runtime", appFiles, "dist/cli.js");
    }
    void TearDown() override {
        if (!dir.empty()) (void)removeAll(dir);
    }
    std::string domain() const { return joinPath({cache.root, "bundle-v1"}); }
    std::string key() const { return bundleKey(payload->m); }
    std::string entry() const { return joinPath({domain(), key()}); }
    [[nodiscard]] Result<CachedEntry> ensure() { return ensureBundleEntry(cache, payload->m, warnings.sink()); }
    // Changes a file of the tree at `tree` as its owner may: through the
    // file's own permission, given back first.
    static void spoil(const std::string& tree) {
        const std::string path = joinPath({tree, "package.json"});
        ASSERT_TRUE(setMode(path, 0600));
        test::writeFile(path, "{\"spoiled\":true}");
    }

    std::string dir;
    Cache cache;
    std::unique_ptr<test::TestPayload> payload;
    test::WarningSink warnings;
};

// What an app does beside its code (find-cache-dir makes
// node_modules/.cache) fails as in a read-only install, in every folder.
TEST_F(UnprivilegedTree, AppWritesInsideTheTreeAreRefused) {
    ASSERT_TRUE(ensure());
    const auto built = test::treeSnapshot(entry());
    const std::string denied = ": Permission denied";
    for (const char* folder : {"", "dist", "dist/lib", "node_modules", "node_modules/dep"}) {
        SCOPED_TRACE(folder);
        const std::string at = joinPath({entry(), folder});
        const std::string file = joinPath({at, ".cache"});
        const std::string sub = joinPath({at, ".cache-dir"});
        struct Row {
            const char* what;
            Status got;
            std::string text;
        };
        const Row rows[] = {
            {"a new file", created(createExclusive(file, 0600)), "create " + file + denied},
            {"a new folder", makeDir(sub, 0700), "mkdir " + sub + denied},
            {"a new folder path", makeDirAll(joinPath({file, "x"}), 0700), "mkdir " + file + denied},
        };
        for (const Row& r : rows) {
            SCOPED_TRACE(r.what);
            ASSERT_FALSE(r.got);
            EXPECT_EQ(r.got.error().message(), r.text);
            EXPECT_TRUE(r.got.error().isPermission());
        }
    }
    for (const test::TreeFile& f : appFiles) {
        SCOPED_TRACE(f.path);
        const std::string path = joinPath({entry(), f.path});
        const std::string beside = path + ".moved";
        EXPECT_EQ(message(renameNoReplace(path, beside)), "rename " + path + " to " + beside + denied);
        EXPECT_EQ(message(removeFile(path)), "remove " + path + denied);
        errno = 0;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        EXPECT_EQ(fd, -1);
        EXPECT_EQ(errno, EACCES);
        if (fd >= 0) ::close(fd);
    }
    EXPECT_EQ(test::treeSnapshot(entry()), built);
    auto again = ensure();
    ASSERT_TRUE(again) << message(again);
    EXPECT_EQ(again->file, joinPath({entry(), "dist", "cli.js"}));
    EXPECT_EQ(warnings.take(), "");
}

// Every way the cache removes a tree gives its folders their write
// permission back first.
TEST_F(UnprivilegedTree, ReadOnlyTreesAreStillRemovedByTheCache) {
    const std::vector<std::string> keyAndLock{key(), key() + ".lock"};
    {
        SCOPED_TRACE("a staging directory a killed build left behind");
        const std::string stage = joinPath({domain(), key() + ".staging-7"});
        ASSERT_TRUE(makeDir(stage, 0700));
        ASSERT_TRUE(populateBundle(stage, payload->m));
        ASSERT_EQ(lstatPath(stage)->mode & modePermMask, 0500u);
        ASSERT_TRUE(pruneStaging(cache.root));
        EXPECT_EQ(test::names(domain()), std::vector<std::string>{key() + ".lock"});
    }
    {
        SCOPED_TRACE("a build that meets something at its target");
        ASSERT_TRUE(makeDir(entry(), 0700));
        auto refused = buildBundle(domain(), key(), entry(), payload->m);
        EXPECT_EQ(message(refused), "security warning: cache entry " + entry() +
                                        " has an unexpected file set; refusing to execute");
        EXPECT_EQ(test::names(domain()), keyAndLock);
        ASSERT_TRUE(removeAll(entry()));
    }
    {
        SCOPED_TRACE("a failed recovery entry no launcher uses");
        ASSERT_TRUE(ensure());
        spoil(entry());
        auto first = ensure();
        ASSERT_TRUE(first) << message(first);
        const std::string failed = first->file.substr(0, entry().size() + 27);
        first = std::unexpected(Error("let go"));
        spoil(failed);
        auto second = ensure();
        ASSERT_TRUE(second) << message(second);
        const std::string current = second->file.substr(0, entry().size() + 27);
        EXPECT_NE(current, failed);
        EXPECT_EQ(test::names(domain()),
                  (std::vector<std::string>{key(), key() + ".lock", current.substr(domain().size() + 1)}));
    }
}

}  // namespace
}  // namespace wexil
