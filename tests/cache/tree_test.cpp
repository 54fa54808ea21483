// The bundle entry of an app tree: built once from the streamed archive,
// verified whole on every use, and rebuilt beside itself, with the warning,
// when anything in it differs from the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <iostream>
#include <thread>

#include "support/cache_fixture.h"
#include "support/links.h"
#include "platform/thread.h"

namespace wexil {
namespace {

using test::message;

// A tree with folders three deep, an empty file and one large enough to
// take several pieces of the inflate pipeline.
std::vector<test::TreeFile> sampleTree() {
    // The numbers run 0, 7919, 15838 and wrap at 100003, so i = 13 gives 102947 - 100003 = 2944.
    // Nothing here is random, so a second call yields the same 3 MiB and two payloads made from it
    // can stand for each other. The size is tested before a line is appended, so the text ends
    // less than one line past 3 << 20 bytes.
    std::string big;
    for (std::uint64_t i = 0; big.size() < (3u << 20); ++i) big += "line " + std::to_string(i * 7919 % 100003) + "\n";
    // The order matters: the damage rows below reach into the list by position, files[3] being the
    // large data.txt and files[5] the package.json at the root.
    return {{"dist/cli.js", "import './lib/run.js';\n"},
            {"dist/lib/run.js", "export const run = 1;\n"},
            {"node_modules/dep/package.json", "{\"name\":\"dep\"}"},
            {"node_modules/dep/lib/deep/data.txt", big},
            {"node_modules/dep/empty", ""},
            {"package.json", "{}"}};
}

class TreeTest : public ::testing::Test {
public:
    // The damage test also calls this by hand between its rows. makeDir is asserted for the root,
    // so a caller has to remove the old cache root first. The Cache is filled in here without
    // openCache, which is why both domain directories are made here too.
    void SetUp() override {
        files = sampleTree();
        payload = test::makeTreePayload("the runtime", files, "dist/cli.js");
        cache.root = tmp / "cache";
        ASSERT_TRUE(makeDir(cache.root, 0700));
        ASSERT_TRUE(makeDir(domain(), 0700));
        ASSERT_TRUE(makeDir(joinPath({cache.root, "runtime-v1"}), 0700));
    }
    // The hook is shared by the whole process. Clearing it here covers a test that returned early
    // from a failed ASSERT with the hook still set, which would otherwise refuse threads to the
    // tests that follow.
    void TearDown() override { refuseThreadStart = nullptr; }
    std::string domain() const { return joinPath({cache.root, "bundle-v1"}); }
    // Reads the manifest through payload, so it must not be called while payload has been moved
    // away, as it is for a few lines in the last test.
    std::string entry() const { return joinPath({domain(), bundleKey(payload->m)}); }
    [[nodiscard]] Result<CachedEntry> ensure() { return ensureBundleEntry(cache, payload->m, warnings.sink()); }

    // Every file of the tree under `dir` with its content, and nothing else.
    void expectTree(const std::string& dir) {
        std::map<std::string, std::string> want, got;
        for (const test::TreeFile& f : files) want[joinPath({dir, f.path})] = f.content;
        for (const auto& [path, line] : test::treeSnapshot(dir)) {
            // The path itself is examined, not what a link leads to. Folders are in the snapshot
            // as well and are left out of the comparison here.
            auto info = lstatPath(path);
            ASSERT_TRUE(info) << path;
            if (!info->isDir()) got[path] = test::readFile(path);
        }
        // Equal sizes together with the presence of each wanted path below mean that the two sets
        // of files are the same. The size has to be compared before the loop, because got[path]
        // inserts an empty string for a path that is missing.
        EXPECT_EQ(got.size(), want.size());
        for (const auto& [path, content] : want) {
            EXPECT_TRUE(got.contains(path)) << path;
            // Compared inside EXPECT_TRUE so that a mismatch in data.txt prints the path and not
            // two texts of 3 MiB.
            EXPECT_TRUE(got[path] == content) << path;
        }
    }

    // Gives every folder and file of the tree at `dir` its write permission
    // back, as its owner may, so that a case can damage it.
    static void unseal(const std::string& dir) {
        ASSERT_TRUE(setMode(dir, 0700));
        for (const auto& [path, line] : test::treeSnapshot(dir)) ASSERT_TRUE(setMode(path, 0700)) << path;
    }
    // Changes the content of one file of the tree at `dir`, through the
    // file's own permission (which the owner may give back on every target).
    static void spoil(const std::string& dir) {
        const std::string path = joinPath({dir, "package.json"});
        ASSERT_TRUE(setMode(path, 0600));
        test::writeFile(path, "{\"spoiled\":true}");
    }
    // The recovery entry `file` (the tree's appEntry) lies in.
    std::string recoveryOf(const std::string& file) const {
        const std::string prefix = entry() + ".recovered-";
        EXPECT_TRUE(file.starts_with(prefix)) << file;
        return file.substr(0, std::min(file.size(), prefix.size() + 16));
    }

    test::TempDir tmp;
    std::vector<test::TreeFile> files;
    std::unique_ptr<test::TestPayload> payload;
    Cache cache;
    test::WarningSink warnings;
};

TEST_F(TreeTest, FirstUseBuildsTheTreeAndLaterUsesTakeIt) {
    auto first = ensure();
    ASSERT_TRUE(first) << message(first);
    // appEntry with the platform's separators.
    EXPECT_EQ(first->file, entry() + pathSeparator + "dist" + pathSeparator + "cli.js");
    EXPECT_EQ(first->libraryDir, "");
    expectTree(entry());
    EXPECT_EQ(test::names(domain()), (std::vector<std::string>{bundleKey(payload->m), bundleKey(payload->m) + ".lock"}));
    // Read-only to the app (makeTreeReadOnly): no write bit on POSIX, the
    // read-only attribute on every file on Windows.
    for (const auto& [path, line] : test::treeSnapshot(entry())) {
        auto info = lstatPath(path);
        ASSERT_TRUE(info) << path;
        if (!test::windowsTarget()) {
            EXPECT_EQ(info->mode & modePermMask, 0500u) << path;
        } else if (!info->isDir()) {
            EXPECT_EQ(info->mode & modePermMask, 0444u) << path;
        }
    }
    EXPECT_EQ(warnings.take(), "");
    const auto built = test::treeSnapshot(domain());
    first = std::unexpected(Error("let go"));

    auto again = ensure();
    ASSERT_TRUE(again) << message(again);
    EXPECT_EQ(again->file, joinPath({entry(), "dist", "cli.js"}));
    EXPECT_EQ(warnings.take(), "");
    EXPECT_EQ(test::treeSnapshot(domain()), built);
}

TEST_F(TreeTest, ProbeOfATreeStandsForTheFirstLookup) {
    ASSERT_TRUE(ensure());
    test::EnvGuard env{"WEXIL_RUNTIME_CACHE_DIR"};
    // probeBundle is given no Cache, only the manifest and the cancel flag, so the root has to
    // reach it through the environment.
    test::setEnvVar("WEXIL_RUNTIME_CACHE_DIR", cache.root);
    std::atomic<bool> cancel{false};
    EntryProbe probe = probeBundle(payload->m, cancel);
    // All three are needed: the cache was there, the entry was found in it, and no error came up
    // on the way.
    ASSERT_TRUE(probe.made && probe.found && !probe.err) << (probe.err ? probe.err->message() : "");
    // Every folder of the tree was listed, every file held.
    EXPECT_EQ(probe.listings.size(), 7u);
    ASSERT_TRUE(probe.entry.held);
    EXPECT_EQ(probe.entry.held->size(), files.size());
    auto taken = takeProbe(probe, cache.root, domain(), bundleKey(payload->m));
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->entry.file, joinPath({entry(), "dist", "cli.js"}));
}

// A damaged tree is never repaired: the next use rebuilds it beside itself
// with the warning, and the damaged one stays exactly as it was.
TEST_F(TreeTest, DamagedTreesAreRebuiltBesideThemselves) {
    struct Row {
        const char* what;
        void (*damage)(TreeTest&, const std::string& entry);
        std::string (*reason)(TreeTest&, const std::string& entry);
    };
    const Row rows[] = {
        {"a flipped byte deep in the tree",
         [](TreeTest& t, const std::string& e) {
             std::string data = t.files[3].content;
             data[data.size() / 2] ^= 1;
             std::string path = joinPath({e, "node_modules/dep/lib/deep/data.txt"});
             ASSERT_TRUE(removeFile(path));
             test::writeFile(path, data);
         },
         [](TreeTest& t, const std::string& e) {
             std::string data = t.files[3].content;
             data[data.size() / 2] ^= 1;
             return "security warning: " + joinPath({e, "node_modules/dep/lib/deep/data.txt"}) +
                    " failed its integrity check (expected " + test::sha256Hex(t.files[3].content) + ", got " +
                    test::sha256Hex(data) + "); refusing to execute";
         }},
        {"an extra file in a folder",
         [](TreeTest&, const std::string& e) { test::writeFile(joinPath({e, "dist/lib/evil.js"}), "evil"); },
         [](TreeTest&, const std::string& e) {
             return "security warning: cache entry " + joinPath({e, "dist/lib"}) + " has an unexpected file set; "
                    "refusing to execute";
         }},
        {"an extra file at the root, in place of nothing",
         [](TreeTest& t, const std::string& e) {
             ASSERT_TRUE(removeFile(joinPath({e, "package.json"})));
             test::writeFile(joinPath({e, "package.jsoN"}), t.files[5].content);
         },
         [](TreeTest&, const std::string& e) {
             return "security warning: cache entry " + e + " contains unexpected file \"package.jsoN\"; refusing to "
                    "execute";
         }},
        {"an extra folder",
         [](TreeTest&, const std::string& e) { ASSERT_TRUE(makeDir(joinPath({e, "node_modules/dep/lib/deep/x"}), 0700)); },
         [](TreeTest&, const std::string& e) {
             return "security warning: cache entry " + joinPath({e, "node_modules/dep/lib/deep"}) +
                    " has an unexpected file set; refusing to execute";
         }},
        {"an empty folder in place of a file",
         [](TreeTest&, const std::string& e) {
             ASSERT_TRUE(removeFile(joinPath({e, "node_modules/dep/empty"})));
             ASSERT_TRUE(makeDir(joinPath({e, "node_modules/dep/empty"}), 0700));
         },
         [](TreeTest&, const std::string& e) {
             return "security warning: cannot safely open " + joinPath({e, "node_modules/dep/empty"}) + ": ";
         }},
        {"a missing file",
         [](TreeTest&, const std::string& e) { ASSERT_TRUE(removeFile(joinPath({e, "dist/lib/run.js"}))); },
         [](TreeTest&, const std::string& e) {
             return "security warning: cache entry " + joinPath({e, "dist/lib"}) + " has an unexpected file set; "
                    "refusing to execute";
         }},
        {"a missing folder",
         [](TreeTest&, const std::string& e) { ASSERT_TRUE(removeAll(joinPath({e, "dist/lib"}))); },
         [](TreeTest&, const std::string& e) {
             return "security warning: cache entry " + joinPath({e, "dist"}) + " has an unexpected file set; "
                    "refusing to execute";
         }},
        {"a file in place of a folder",
         [](TreeTest&, const std::string& e) {
             ASSERT_TRUE(removeAll(joinPath({e, "dist/lib"})));
             test::writeFile(joinPath({e, "dist/lib"}), "");
         },
         [](TreeTest&, const std::string& e) {
             return "security warning: cache path " + joinPath({e, "dist/lib"}) +
                    " is not a regular directory; refusing to execute";
         }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_TRUE(removeAll(cache.root));
        SetUp();
        ASSERT_TRUE(ensure());
        unseal(entry());
        r.damage(*this, entry());
        if (HasFatalFailure()) return;
        const auto damaged = test::treeSnapshot(entry());
        const std::string expected = message(verifyBundleEntry(entry(), payload->m));
        EXPECT_TRUE(expected.starts_with(r.reason(*this, entry()))) << expected;

        auto rebuilt = ensure();
        ASSERT_TRUE(rebuilt) << message(rebuilt);
        const std::string recoveryPrefix = entry() + ".recovered-";
        ASSERT_TRUE(rebuilt->file.starts_with(recoveryPrefix)) << rebuilt->file;
        const std::string recovery = recoveryPrefix + rebuilt->file.substr(recoveryPrefix.size(), 16);
        EXPECT_EQ(rebuilt->file, joinPath({recovery, "dist", "cli.js"}));
        EXPECT_EQ(warnings.take(), "security warning: cached app tree failed validation (" + expected +
                                       "); rebuilding from embedded assets into " + recovery + "\n");
        expectTree(recovery);
        EXPECT_EQ(test::treeSnapshot(entry()), damaged);

        rebuilt = std::unexpected(Error("let go"));
        auto next = ensure();
        ASSERT_TRUE(next) << message(next);
        EXPECT_EQ(next->file, joinPath({recovery, "dist", "cli.js"}));
        EXPECT_EQ(warnings.take(), "");
    }
}

// Where nothing stops an app from writing inside its own tree (root, an
// administrator), every launch finds its entry changed and builds another;
// each build then removes the failed recovery entries that no launcher
// uses, so the cache does not grow per launch. One in use stays until its
// launcher lets go; the exact entry always stays.
TEST_F(TreeTest, FailedRecoveryEntriesGoOnceNoLauncherUsesThem) {
    const std::string key = bundleKey(payload->m);
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    auto base = [&](const std::string& path) { return path.substr(domain().size() + 1); };
    ASSERT_TRUE(ensure());
    spoil(entry());
    const auto exact = test::treeSnapshot(entry());

    auto first = ensure();
    ASSERT_TRUE(first) << message(first);
    const std::string inUse = recoveryOf(first->file);
    ASSERT_TRUE(first->use) << "a recovery entry is handed out without its use lock";
    // A launcher whose child still runs from the entry: its use lock alone.
    std::shared_ptr<FileLock> running = first->use;
    first = std::unexpected(Error("let go"));
    spoil(inUse);

    auto second = ensure();
    ASSERT_TRUE(second) << message(second);
    const std::string unused = recoveryOf(second->file);
    EXPECT_NE(unused, inUse);
    EXPECT_EQ(test::names(domain()), sorted({key, key + ".lock", base(inUse), base(unused)}));
    second = std::unexpected(Error("let go"));
    spoil(unused);

    running.reset();
    auto third = ensure();
    ASSERT_TRUE(third) << message(third);
    std::string current = recoveryOf(third->file);
    EXPECT_EQ(test::names(domain()), sorted({key, key + ".lock", base(current)}));
    third = std::unexpected(Error("let go"));

    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        spoil(current);
        auto next = ensure();
        ASSERT_TRUE(next) << message(next);
        current = recoveryOf(next->file);
        EXPECT_EQ(test::names(domain()), sorted({key, key + ".lock", base(current)}));
    }
    // Every round warned once, naming the entry it built.
    const std::string warned = warnings.take();
    EXPECT_EQ(std::count(warned.begin(), warned.end(), '\n'), 7) << warned;
    EXPECT_EQ(test::treeSnapshot(entry()), exact);
    expectTree(current);
}

// A link where a file or a folder of the tree belongs is refused like any
// other stranger, even when it leads to the right content.
TEST_F(TreeTest, LinksInTheTreeAreRefused) {
    struct Row {
        const char* what;
        const char* inTree;
        bool toDir;
    };
    const Row rows[] = {{"a link to a file with the right content", "dist/lib/run.js", false},
                        {"a link to a folder with the right content", "node_modules/dep", true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        if (!r.toDir && test::underWine()) {
            // Only a Linux link can be planted there, and Wine shows one to a
            // file as the file itself (and deletes its target through it).
            std::cout << "note: row \"" << r.what << "\" not run: Wine shows a link to a file as the file\n";
            continue;
        }
        cache.root = tmp / (std::string("cache-") + (r.toDir ? "dir" : "file"));
        ASSERT_TRUE(makeDir(cache.root, 0700));
        ASSERT_TRUE(makeDir(domain(), 0700));
        ASSERT_TRUE(ensure());
        unseal(entry());
        const std::string inTree = joinPath({entry(), r.inTree});
        const std::string moved = tmp / (std::string("moved-") + (r.toDir ? "dir" : "file"));
        ASSERT_TRUE(renameNoReplace(inTree, moved));
        test::PlantedLink link = test::plantSymlink(moved, inTree, r.toDir);
        if (link.seen != test::LinkSeen::reparse) {
            std::cout << "note: row \"" << r.what << "\" not run: the link is not seen as one (" << link.how << ")\n";
            continue;
        }
        auto verified = verifyBundleEntry(entry(), payload->m);
        EXPECT_FALSE(verified) << "a link was taken for part of the tree (" << link.how << ")";
        verified = std::unexpected(Error("let go"));
        auto rebuilt = ensure();
        ASSERT_TRUE(rebuilt) << message(rebuilt);
        EXPECT_TRUE(rebuilt->file.starts_with(entry() + ".recovered-")) << rebuilt->file;
        EXPECT_TRUE(warnings.take().starts_with("security warning: cached app tree failed validation ("));
        // The planted link stays for the TempDir to remove: Wine, asked to
        // remove a Linux link, removes what it leads to instead.
    }
}

// Without any thread to be had (a process limit), a tree is still built,
// its archive still bounded by its declared size, and verified, all on the
// calling thread. Each use runs on a thread of the test's own, so that one
// that waits forever fails the test instead of hanging the suite.
TEST_F(TreeTest, NoThreadStillBuildsBoundsAndVerifies) {
    refuseThreadStart = [] { return true; };
    // Owned jointly by the waiting test and the detached thread. If the wait times out and the
    // test moves on, the thread still has a valid payload, cache and promise to work with.
    struct Shared {
        std::shared_ptr<test::TestPayload> payload;
        Cache cache;
        std::promise<Result<CachedEntry>> done;
    };
    auto use = [&](std::shared_ptr<test::TestPayload> p) -> Result<CachedEntry> {
        auto state = std::make_shared<Shared>(Shared{std::move(p), cache, {}});
        auto outcome = state->done.get_future();
        // Detached because joining a thread that waits forever would hang the test as well. The
        // sink ignores its text instead of using the fixture's warnings, which such a thread could
        // outlive.
        std::thread([state] {
            state->done.set_value(ensureBundleEntry(state->cache, state->payload->m, [](std::string_view) {}));
        }).detach();
        if (outcome.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
            return std::unexpected(Error("still waiting for a thread that never started"));
        }
        return outcome.get();
    };
    std::shared_ptr<test::TestPayload> tooLong = test::makeTreePayload("the runtime", files, "dist/cli.js");
    // Only the declared total is lowered. For a tree of N bytes the message therefore expects N -
    // 1 and reports N.
    tooLong->m.expectedBundleSize -= 1;
    auto refused = use(tooLong);
    EXPECT_TRUE(message(refused).starts_with("failed to write the app tree: security warning: the embedded app tree "
                                             "failed its size check (expected " +
                                             std::to_string(tooLong->m.expectedBundleSize) + ", got " +
                                             std::to_string(tooLong->m.expectedBundleSize + 1) + ")"))
        << message(refused);

    // The payload is handed over to the shared state, so the member is null until it is made anew
    // below. The same inputs give the same key, which lets entry() find what was built here.
    auto built = use(std::move(payload));
    refuseThreadStart = nullptr;
    ASSERT_TRUE(built) << message(built);
    payload = test::makeTreePayload("the runtime", files, "dist/cli.js");
    EXPECT_EQ(built->file, joinPath({entry(), "dist", "cli.js"}));
    built = std::unexpected(Error("let go"));
    expectTree(entry());
}

}  // namespace
}  // namespace wexil
