/*
 * Builds cache entries inside a temporary domain directory and checks both the result returned and
 * what is left on disk. A build fills a staging directory named after the key, renames it to the
 * target and then verifies what stands there, so each test breaks one of these stages or looks at
 * its outcome. The fixture supplies the payload, domain, key and target. Tests that need to see
 * the staging path, or to fail a chosen step, call buildCacheEntry or ensureEntry with callbacks
 * of their own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "support/cache_fixture.h"

namespace wexil {
namespace {

using test::message;

// The members are plain state that a test may change before it calls build(). Changing one does
// not update the others: key and target stay as SetUp derived them, even after the payload is
// replaced or edited.
class BuildTest : public ::testing::Test {
public:
    // The order matters: the key is computed from the payload's manifest and the target is made of
    // domain and key. The domain has to exist beforehand, since a build does not create it.
    void SetUp() override {
        freshPayload();
        domain = tmp / "runtime-v1";
        ASSERT_TRUE(makeDir(domain, 0700));
        key = runtimeKey(payload->m);
        target = joinPath({domain, key});
    }
    void freshPayload() { payload = test::makePayload("runtime bytes", "bundle bytes", {{"libz.so.1", "zlib", 0755}}); }
    // Reads the members at the time of the call, so a test can redirect the build by assigning
    // domain, target or payload first.
    [[nodiscard]] Result<CachedEntry> build() { return buildRuntime(domain, key, target, payload->m); }

    test::TempDir tmp;
    std::unique_ptr<test::TestPayload> payload;
    std::string domain, key, target;
};

// A failed lookup gives 0xffffffff, which equals neither 0700 nor 0600, so a missing path fails
// the comparison instead of passing by chance.
std::uint32_t permOf(const std::string& path) {
    auto info = lstatPath(path);
    return info ? (info->mode & modePermMask) : 0xffffffff;
}

TEST_F(BuildTest, RuntimeEntryAppearsAtTheTarget) {
    auto got = build();
    ASSERT_TRUE(got) << message(got);
    EXPECT_EQ(got->file, joinPath({target, payload->m.runtimeFileName}));
    EXPECT_EQ(got->libraryDir, joinPath({target, "lib"}));
    // The key is the only name in the domain: the staging directory became the entry by the
    // rename, and no copy of it stays behind.
    EXPECT_EQ(test::names(domain), std::vector<std::string>{key});
    EXPECT_EQ(test::readFile(got->file), payload->node);
    if (!test::windowsTarget()) {
        EXPECT_EQ(permOf(target), 0700u);
        EXPECT_EQ(permOf(got->file), 0700u);
        EXPECT_EQ(permOf(got->libraryDir), 0700u);
    }
}

// The payload is replaced after SetUp, so key is no longer the one runtimeKey would give for this
// manifest. The build takes key and target as given and still succeeds. With no libraries listed,
// libraryDir is an empty string and not the path of lib.
TEST_F(BuildTest, EmptyLibraryTableGivesEmptyLib) {
    payload = test::makePayload("runtime bytes", "bundle bytes");
    auto got = build();
    ASSERT_TRUE(got) << message(got);
    EXPECT_EQ(got->libraryDir, "");
    EXPECT_TRUE(test::names(joinPath({target, "lib"})).empty());
}

// Uses the key and target derived for the runtime, which serve here only as names. A bundle entry
// holds the one file and no lib directory, and the file gets mode 0600 where the runtime gets
// 0700.
TEST_F(BuildTest, BundleEntryAppearsAtTheTarget) {
    auto got = buildBundle(domain, key, target, payload->m);
    ASSERT_TRUE(got) << message(got);
    EXPECT_EQ(got->file, joinPath({target, "bundle.js"}));
    EXPECT_EQ(got->libraryDir, "");
    EXPECT_EQ(test::names(target), std::vector<std::string>{"bundle.js"});
    if (!test::windowsTarget()) {
        EXPECT_EQ(permOf(got->file), 0600u);
    }
}

// Something appeared at the target after it was chosen: the rename fails and
// what stands there is judged, never replaced; the staging directory goes.
TEST_F(BuildTest, WhatStandsAtTheTargetIsVerifiedNotReplaced) {
    // plant puts something at the target before the build; usable tells whether verification is
    // expected to accept it as an entry.
    struct Row {
        const char* what;
        void (*plant)(BuildTest&);
        bool usable;
        std::vector<std::string> inTarget;
    };
    const Row rows[] = {
        {"valid entry", [](BuildTest& t) { test::writeRuntimeEntry(t.target, *t.payload); }, true,
         {"lib", "node"}},
        {"invalid entry",
         [](BuildTest& t) {
             test::writeRuntimeEntry(t.target, *t.payload);
             // The replacement is 13 bytes long, like "runtime bytes", so the size still matches
             // and only the digest can tell the two apart.
             test::writeFile(joinPath({t.target, t.payload->m.runtimeFileName}), "runtime BYTES");
         },
         false, {"lib", "node"}},
        {"empty directory", [](BuildTest& t) { ASSERT_TRUE(makeDir(t.target, 0700)); }, false, {}},
        {"regular file", [](BuildTest& t) { test::writeFile(t.target, "file"); }, false, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        r.plant(*this);
        // Names are listed only for a directory; for the planted regular file the list stays empty
        // and the content is compared further down.
        auto before = test::exists(target) && lstatPath(target)->isDir() ? test::names(target) : std::vector<std::string>{};
        std::string nodeBefore = test::readFile(joinPath({target, payload->m.runtimeFileName}));
        // Taken after planting and before the build, so that the build's answer can be held
        // against a direct verification: the same success, or the same error text.
        auto expected = verifyRuntimeEntry(target, payload->m);
        auto got = build();
        EXPECT_EQ(got.has_value(), r.usable) << message(got);
        EXPECT_EQ(message(got), message(expected));
        if (got) {
            EXPECT_EQ(got->file, joinPath({target, payload->m.runtimeFileName}));
        }
        // Untouched, and no staging directory left.
        EXPECT_EQ(test::names(domain), std::vector<std::string>{key});
        if (lstatPath(target)->isDir()) {
            EXPECT_EQ(test::names(target), before);
            EXPECT_EQ(test::readFile(joinPath({target, payload->m.runtimeFileName})), nodeBefore);
        } else {
            EXPECT_EQ(test::readFile(target), "file");
        }
        // A verified entry holds its files open, and Windows refuses their
        // removal meanwhile: let go of both first.
        expected = std::unexpected(Error("let go"));
        got = std::unexpected(Error("let go"));
        // The rows share one target path, so it has to be cleared before the next row plants
        // there.
        ASSERT_TRUE(removeAll(target));
    }
}

TEST_F(BuildTest, RenameErrorWithNothingAtTheTarget) {
    // The parent "missing" is never created, so the rename has nowhere to go. Nothing stands at
    // the target to be judged, so the rename's own error comes back, and the staging directory is
    // removed.
    target = joinPath({domain, "missing", key});
    auto got = build();
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().isNotFound()) << message(got);
    EXPECT_TRUE(test::names(domain).empty());
}

// Populating succeeds and the rename goes through; only then does the verify callback refuse. The
// error reaches the caller word for word, and the entry stays at the target with its content,
// unlike a failure while populating, which leaves the domain empty.
TEST_F(BuildTest, VerificationFailureAfterTheRenameKeepsTheEntry) {
    auto got = buildCacheEntry(
        domain, key, target,
        [](const std::string& stage) -> Status {
            test::writeFile(joinPath({stage, "x"}), "x");
            return ok();
        },
        [](const std::string&) -> Result<CachedEntry> { return std::unexpected(errorf("refused")); });
    EXPECT_EQ(message(got), "refused");
    EXPECT_EQ(test::names(domain), std::vector<std::string>{key});
    EXPECT_EQ(test::readFile(joinPath({target, "x"})), "x");
}

TEST_F(BuildTest, MissingDomainFailsBeforeAnythingIsMade) {
    // Only domain changes. The target still lies in the directory SetUp made, so the not-found
    // error comes from the domain, where the staging directory would have to go.
    domain = tmp / "nowhere";
    auto got = build();
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().isNotFound()) << message(got);
}

TEST_F(BuildTest, PopulateFailuresLeaveNothingBehind) {
    // expected is a function because some messages name a file inside the staging directory, whose
    // path is known only once the build has run.
    struct Row {
        const char* what;
        bool bundle;
        void (*edit)(test::TestPayload&);
        std::string (*expected)(BuildTest&, const std::string& stage);
    };
    // Being static, it can be named by lambdas without a capture, which they must be to convert to
    // the function pointers in Row. It also outlives any view of its bytes that a manifest keeps.
    static const std::string notGzip = "not gzip";
    const Row rows[] = {
        {"runtime blob damaged", false,
         [](test::TestPayload& p) { p.m.runtimeCompressed = std::as_bytes(std::span(notGzip)); },
         [](BuildTest&, const std::string&) { return std::string("failed to write node runtime: gzip: invalid header"); }},
        {"runtime digest differs", false,
         [](test::TestPayload& p) { p.m.expectedRuntimeChecksum = std::string(64, 'a'); },
         [](BuildTest& t, const std::string& stage) {
             // The path in the message lies in the staging directory, so a wrong digest is caught
             // before the rename. Unlike the size row below, this message has no "failed to write
             // node runtime" in front.
             return "security warning: " + joinPath({stage, t.payload->m.runtimeFileName}) +
                    " failed its integrity check (expected " + std::string(64, 'a') + ", got " +
                    test::sha256Hex(t.payload->node) + "); refusing to execute";
         }},
        // Inflating stops one byte past the declared size.
        {"runtime size differs", false, [](test::TestPayload& p) { p.m.expectedRuntimeSize = 1; },
         [](BuildTest& t, const std::string& stage) {
             return "failed to write node runtime: security warning: " + joinPath({stage, t.payload->m.runtimeFileName}) +
                    " failed its size check (expected 1, got 2); refusing to execute";
         }},
        {"library archive refused", false, [](test::TestPayload& p) { p.m.expectedLibrariesChecksum = std::string(64, 'b'); },
         [](BuildTest& t, const std::string&) {
             return "failed to write the bundled runtime libraries: security warning: the embedded runtime "
                    "libraries failed their integrity check (expected " +
                    std::string(64, 'b') + ", got " + test::sha256Hex(t.payload->libsTar) + "); refusing to execute";
         }},
        {"bundle blob damaged", true,
         [](test::TestPayload& p) { p.m.bundleCompressed = std::as_bytes(std::span(notGzip)); },
         [](BuildTest&, const std::string&) { return std::string("failed to write javascript bundle: gzip: invalid header"); }},
        {"bundle digest differs", true, [](test::TestPayload& p) { p.m.expectedBundleChecksum = std::string(64, 'c'); },
         [](BuildTest& t, const std::string& stage) {
             return "security warning: " + joinPath({stage, "bundle.js"}) + " failed its integrity check (expected " +
                    std::string(64, 'c') + ", got " + test::sha256Hex(t.payload->bundle) + "); refusing to execute";
         }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Every row starts from an undamaged payload, or the edit of the row before would still be
        // in force.
        freshPayload();
        r.edit(*payload);
        std::string stage;
        VerifyFn verify = [&](const std::string& dir) {
            return r.bundle ? verifyBundleEntry(dir, payload->m) : verifyRuntimeEntry(dir, payload->m);
        };
        // Called directly, not through buildRuntime or buildBundle, so that the populate callback
        // can record the staging path for the expected message.
        auto got = buildCacheEntry(
            domain, key, target,
            [&](const std::string& s) {
                stage = s;
                return r.bundle ? populateBundle(s, payload->m) : populateRuntime(s, payload->m);
            },
            verify);
        EXPECT_EQ(message(got), r.expected(*this, stage));
        // Also proves that populate was reached: had the build failed earlier, stage would still
        // be empty.
        EXPECT_TRUE(stage.starts_with(joinPath({domain, key + ".staging-"}))) << stage;
        EXPECT_TRUE(test::names(domain).empty());
    }
}

// A lock file deleted while held lets a second launcher in, whose cleanup
// takes the first one's staging directory away mid-build. The first builder
// then looks again and builds once more, instead of failing.
TEST_F(BuildTest, BuilderWhoseStagingWasTakenBuildsAgain) {
    // Counts the calls to populate: the first loses its directory, the second is the retry. A
    // third would mean that the retry failed as well.
    int populated = 0;
    auto got = ensureEntry(
        Cache{tmp.path()}, domain, key, "runtime", [&] { return findVerifiedEntry(domain, key, [&](const std::string& d) { return verifyRuntimeEntry(d, payload->m); }); },
        [&](const std::string& at) {
            return buildCacheEntry(
                domain, key, at,
                [&](const std::string& stage) {
                    // The other launcher's cleanup, as it runs under its own
                    // copy of the lock.
                    if (populated++ == 0) {
                        // Runs inside the first build, after its staging directory was made and
                        // before it is filled, so populateRuntime finds the directory gone. The
                        // count is past zero on the second call, which is left alone.
                        EXPECT_TRUE(pruneKeyStaging(domain, key));
                    }
                    return populateRuntime(stage, payload->m);
                },
                [&](const std::string& d) { return verifyRuntimeEntry(d, payload->m); });
        });
    ASSERT_TRUE(got) << message(got);
    EXPECT_EQ(populated, 2);
    EXPECT_EQ(got->file, joinPath({target, payload->m.runtimeFileName}));
    // The lock file stays beside the finished entry; the staging directories of both attempts are
    // gone.
    EXPECT_EQ(test::names(domain), (std::vector<std::string>{key, key + ".lock"}));
}

TEST_F(BuildTest, PruneKeyStagingRemovesOnlyThisKeysStaging) {
    std::string other = std::string(64, 'e');
    // Makes a name that differs from the key in its first character. A letter is raised, "a" to
    // "A"; a digit has no upper case and is replaced by "A". Its staging directory must survive,
    // so a key is not matched regardless of case.
    std::string upper = key;
    upper[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[0])));
    if (upper == key) upper[0] = 'A';
    // The rule in the rows: a name goes when it begins with the key and ".staging-", whatever
    // follows, even nothing, and whether it is a file or a directory. Without the final dash, or
    // with another key in front, it stays.
    const struct {
        std::string name;
        bool dir;
        bool removed;
    } rows[] = {
        {key + ".staging-", true, true},
        {key + ".staging-123", true, true},
        {key + ".staging-5", false, true},
        {key + ".staging-1.staging-2", true, true},
        {key, true, false},
        {key + ".lock", false, false},
        {key + ".recovered-0123456789abcdef", true, false},
        {key + ".staging", true, false},
        {other + ".staging-3", true, false},
        {upper + ".staging-4", true, false},
    };
    std::vector<std::string> kept;
    for (const auto& r : rows) {
        std::string path = joinPath({domain, r.name});
        if (r.dir) {
            ASSERT_TRUE(makeDir(path, 0700));
            // Something inside each directory, so that pruning has to remove whole trees and not
            // just empty directories.
            test::writeFile(joinPath({path, "content"}), "c");
        } else {
            test::writeFile(path, "f");
        }
        if (!r.removed) kept.push_back(r.name);
    }
    // The rows stand in table order; sorting puts the survivors in the order in which names()
    // lists them.
    std::sort(kept.begin(), kept.end());
    ASSERT_TRUE(pruneKeyStaging(domain, key));
    EXPECT_EQ(test::names(domain), kept);

    // A domain that does not exist is reported as an error, not taken as having nothing to prune.
    auto missing = pruneKeyStaging(tmp / "nowhere", key);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().isNotFound()) << message(missing);
}

}  // namespace
}  // namespace wexil
