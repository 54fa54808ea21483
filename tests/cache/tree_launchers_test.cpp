// Real launchers carrying an app tree whose app writes beside its own code
// (find-cache-dir makes node_modules/.cache). Where the write gets through
// (root on Linux, Wine, an administrator), each launch finds its entry
// changed and builds another; the cache still does not grow per launch, and
// an entry a running launcher uses is never taken from under it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <thread>

#include "cache/internal.h"
#include "manifest/payload_format.h"
#include "support/cache_fixture.h"
#include "support/launch.h"
#include "support/prebuilt.h"
#include "support/tree_payload.h"
#include "support/unpack_fixture.h"

namespace wexil::test {
namespace {

class TreeLauncherCacheTest : public ::testing::Test {
public:
    void SetUp() override {
        const std::vector<TreeFile> files = {{"dist/cli.js", "import './lib/run.js';\n"},
                                             {"dist/lib/run.js", "export {};\n"},
                                             {"node_modules/dep/index.js", "module.exports = 1;\n"},
                                             {"package.json", "{\"type\":\"module\"}"}};
        const std::string runtime = readFile(fakeRuntime());
        ASSERT_FALSE(runtime.empty());
        const std::string payload = treePayload(runtime, files, "dist/cli.js");
        auto m = readPayload(asPayloadBytes(payload), ownTarget());
        ASSERT_TRUE(m) << m.error().message();
        key = bundleKey(*m);
        domain = joinPath({cache.path(), "bundle-v1"});
        launcher = dir / ("app" + std::string(WEXIL_EXE_SUFFIX));
        ASSERT_TRUE(withPayload(prebuiltLauncher, launcher, payload));
    }
    ProgramRun runOf(std::vector<std::string> args) const {
        ProgramRun run;
        run.args = std::move(args);
        run.env = {{"WEXIL_RUNTIME_CACHE_DIR", cache.path()}};
        return run;
    }
    // The tree the run's child was started in: the entry of the domain
    // whose appEntry it got (printed quoted).
    std::string treeOf(const std::string& out) const {
        auto args = linesWith(out, "arg 3 ");
        EXPECT_EQ(args.size(), 1u) << out;
        for (const std::string& name : names(domain)) {
            const std::string tree = joinPath({domain, name});
            if (!args.empty() && args[0] == "arg 3 " + quote(joinPath({tree, "dist", "cli.js"}))) return tree;
        }
        ADD_FAILURE() << "the child ran from no entry of the domain: " << out;
        return "";
    }
    // A launch that runs and exits with 7.
    std::string launch() {
        ProgramEnd end = runProgram(launcher, runOf({"--exit=7"}));
        EXPECT_EQ(end.code, 7u) << end.err;
        return treeOf(end.out);
    }
    // What the app does beside its code. Where the tree refuses it (file
    // permissions that bind this user), the test changes a file instead, as
    // the owner may, so that the cache's side is shown all the same.
    void appWrites(const std::string& tree) {
        const std::string folder = joinPath({tree, "node_modules", ".cache"});
        auto made = makeDir(folder, 0700);
        if (made) {
            auto file = createExclusive(joinPath({folder, "data"}), 0600);
            ASSERT_TRUE(file) << file.error().message();
            ASSERT_TRUE(file->close());
            return;
        }
        ASSERT_TRUE(made.error().isPermission()) << made.error().message();
        if (!refusedNoted) std::cout << "note: the tree refused the app's write; a file is changed in its place\n";
        refusedNoted = true;
        const std::string path = joinPath({tree, "package.json"});
        ASSERT_TRUE(setMode(path, 0600));
        writeFile(path, "{}");
    }
    std::string recoveryName(const std::string& tree) const { return tree.substr(domain.size() + 1); }

    TempDir dir, cache;
    std::string launcher, key, domain;
    bool refusedNoted = false;
};

TEST_F(TreeLauncherCacheTest, AppWritesBesideItsCodeNeverGrowTheCache) {
    std::string tree = launch();
    ASSERT_EQ(tree, joinPath({domain, key}));
    for (int round = 1; round <= 5; ++round) {
        SCOPED_TRACE("launch " + std::to_string(round + 1));
        appWrites(tree);
        if (HasFatalFailure()) return;
        tree = launch();
        ASSERT_TRUE(tree.starts_with(joinPath({domain, key + ".recovered-"}))) << tree;
        // The exact entry, its lock and the one recovery entry in use.
        EXPECT_EQ(entryNames(domain), (std::vector<std::string>{key, key + ".lock", recoveryName(tree)}));
    }
}

TEST_F(TreeLauncherCacheTest, EntryOfARunningLauncherStaysUntilItEnds) {
    appWrites(launch());
    if (HasFatalFailure()) return;
    // The first launcher builds a recovery entry and runs from it.
    StartedProgram running = startProgram(launcher, runOf({"--sleep=60000"}));
    ASSERT_TRUE(running.ok());
    // Every argument printed: the fence (1, 2), the entry (3), the user's (4).
    ASSERT_TRUE(running.waitForOutput("arg 4 "));
    const std::string inUse = treeOf(running.output());
    ASSERT_TRUE(inUse.starts_with(joinPath({domain, key + ".recovered-"}))) << inUse;
    appWrites(inUse);
    if (HasFatalFailure()) return;

    // A second one cannot use it either, builds its own and leaves the
    // first one's alone.
    const std::string second = launch();
    EXPECT_NE(second, inUse);
    auto listed = entryNames(domain);
    std::vector<std::string> want{key, key + ".lock", recoveryName(inUse), recoveryName(second)};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(listed, want);
    EXPECT_TRUE(exists(joinPath({inUse, "dist", "cli.js"})));

    // Once the first launcher has ended, the next build removes both.
    running.kill();
    (void)running.wait();
    appWrites(second);
    if (HasFatalFailure()) return;
    const std::string third = launch();
    EXPECT_EQ(entryNames(domain), (std::vector<std::string>{key, key + ".lock", recoveryName(third)}));
}

}  // namespace
}  // namespace wexil::test
