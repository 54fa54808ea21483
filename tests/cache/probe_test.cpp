// Looks at the cache made ahead of time (while the embedded blobs are still
// being checked) and their use as the first lookup of the resolution: what
// changed in between must be seen, so that nothing is started unverified.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>

#include "support/cache_fixture.h"

namespace wexil {
namespace {

using test::message;

class ProbeTest : public ::testing::Test {
public:
    void SetUp() override {
        payload = test::makePayload("the runtime", "the bundle");
        cache.root = tmp / "cache";
        test::setEnvVar("WEXIL_RUNTIME_CACHE_DIR", cache.root);
        ASSERT_TRUE(makeDir(cache.root, 0700));
        ASSERT_TRUE(makeDir(runtimeDomain(), 0700));
        ASSERT_TRUE(makeDir(bundleDomain(), 0700));
        test::writeRuntimeEntry(runtimeEntry(), *payload);
        test::writeBundleEntry(bundleEntry(), *payload);
    }
    std::string runtimeDomain() const { return joinPath({cache.root, "runtime-v1"}); }
    std::string bundleDomain() const { return joinPath({cache.root, "bundle-v1"}); }
    std::string runtimeEntry() const { return joinPath({runtimeDomain(), runtimeKey(payload->m)}); }
    std::string bundleEntry() const { return joinPath({bundleDomain(), bundleKey(payload->m)}); }
    std::string nodePath() const { return joinPath({runtimeEntry(), payload->m.runtimeFileName}); }

    test::TempDir tmp;
    test::EnvGuard env{"WEXIL_RUNTIME_CACHE_DIR"};
    std::unique_ptr<test::TestPayload> payload;
    Cache cache;
    std::atomic<bool> cancel{false};
};

// Puts a file with `content` at `path` by renaming it over what is there.
// False when the system refuses (Windows, while the file is held open
// without delete sharing).
bool renameOver(const std::string& path, const std::string& content) {
    const std::string other = path + ".new";
    test::writeFile(other, content);
    std::error_code ec;
    std::filesystem::rename(std::filesystem::u8path(other), std::filesystem::u8path(path), ec);
    if (ec) (void)removeFile(other);
    return !ec;
}

TEST_F(ProbeTest, ChangesBetweenTheLookAndItsUseAreSeen) {
    struct Change {
        const char* what;
        // Changes the entry; false when the system refused the change.
        std::function<bool(ProbeTest&)> apply;
        // The finding a verification made now reports, or "" when the
        // entry still verifies.
        std::function<std::string(ProbeTest&)> damage;
    };
    const Change changes[] = {
        {"nothing changes", [](ProbeTest&) { return true; }, [](ProbeTest&) { return std::string(); }},
        {"the runtime is renamed over by another of the same size",
         [](ProbeTest& t) { return renameOver(t.nodePath(), "the_runtime"); },
         [](ProbeTest& t) {
             return "security warning: " + t.nodePath() + " failed its integrity check (expected " +
                    t.payload->m.expectedRuntimeChecksum + ", got " + test::sha256Hex("the_runtime") +
                    "); refusing to execute";
         }},
        {"the runtime is renamed over by an identical copy",
         [](ProbeTest& t) { return renameOver(t.nodePath(), "the runtime"); },
         [](ProbeTest&) { return std::string(); }},
        {"a stray file joins the entry",
         [](ProbeTest& t) {
             test::writeFile(joinPath({t.runtimeEntry(), "stray"}), "");
             return true;
         },
         [](ProbeTest& t) {
             return "security warning: cache entry " + t.runtimeEntry() + " has an unexpected file set; refusing to execute";
         }},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        // Each case starts from the one valid entry.
        ASSERT_TRUE(removeAll(runtimeDomain()));
        ASSERT_TRUE(makeDir(runtimeDomain(), 0700));
        test::writeRuntimeEntry(runtimeEntry(), *payload);

        EntryProbe probe = probeRuntime(payload->m, cancel);
        ASSERT_TRUE(probe.made);
        ASSERT_TRUE(probe.found);
        ASSERT_FALSE(probe.err) << probe.err->message();
        ASSERT_EQ(probe.entry.file, nodePath());

        bool changed = c.apply(*this);
        // POSIX renames over an open file; Windows refuses while the lookup
        // holds it, which keeps the file the lookup hashed in place.
        if (!test::windowsTarget()) {
            ASSERT_TRUE(changed);
        }
        std::string damage = changed ? c.damage(*this) : std::string();

        test::WarningSink warnings;
        auto got = ensureRuntime(cache, payload->m, warnings.sink(), &probe);
        ASSERT_TRUE(got) << message(got);
        auto listed = test::names(runtimeDomain());
        if (damage.empty()) {
            EXPECT_EQ(got->executable, nodePath());
            EXPECT_EQ(warnings.take(), "");
            // A valid entry is used without taking the key's lock.
            EXPECT_EQ(listed, std::vector<std::string>{runtimeKey(payload->m)});
            continue;
        }
        // The changed entry was verified again, failed, and a recovery entry
        // was built beside it, exactly as without a lookup made ahead.
        ASSERT_EQ(listed.size(), 3u) << ::testing::PrintToString(listed);
        const std::string recovery = joinPath({runtimeDomain(), listed[2]});
        EXPECT_EQ(got->executable, joinPath({recovery, payload->m.runtimeFileName}));
        EXPECT_EQ(warnings.take(), "security warning: cached runtime failed validation (" + damage +
                                       "); rebuilding from embedded assets into " + recovery + "\n");
    }
}

TEST_F(ProbeTest, DamagedEntryFoundAheadGetsTheUsualWarningAndRebuild) {
    // One byte changed, the size kept: only the digest tells.
    ASSERT_TRUE(removeFile(nodePath()));
    test::writeFile(nodePath(), "the runtimE");
    EntryProbe probe = probeRuntime(payload->m, cancel);
    ASSERT_TRUE(probe.made);
    EXPECT_TRUE(probe.found);
    const std::string damage = "security warning: " + nodePath() + " failed its integrity check (expected " +
                               payload->m.expectedRuntimeChecksum + ", got " + test::sha256Hex("the runtimE") +
                               "); refusing to execute";
    ASSERT_TRUE(probe.err);
    EXPECT_EQ(probe.err->message(), damage);
    // The lookup read only: no lock file, nothing else new.
    EXPECT_EQ(test::names(runtimeDomain()), std::vector<std::string>{runtimeKey(payload->m)});

    test::WarningSink warnings;
    auto got = ensureRuntime(cache, payload->m, warnings.sink(), &probe);
    ASSERT_TRUE(got) << message(got);
    auto listed = test::names(runtimeDomain());
    ASSERT_EQ(listed.size(), 3u) << ::testing::PrintToString(listed);
    const std::string recovery = joinPath({runtimeDomain(), listed[2]});
    EXPECT_EQ(got->executable, joinPath({recovery, payload->m.runtimeFileName}));
    EXPECT_EQ(warnings.take(), "security warning: cached runtime failed validation (" + damage +
                                   "); rebuilding from embedded assets into " + recovery + "\n");
    EXPECT_EQ(test::readFile(nodePath()), "the runtimE");
}

TEST_F(ProbeTest, LookUnderAnotherRootIsNotTaken) {
    // The lookup was made under one root; the cache was opened under another
    // (the environment changed in between): the resolution looks the entry up itself.
    EntryProbe probe = probeRuntime(payload->m, cancel);
    ASSERT_TRUE(probe.found && !probe.err);
    Cache other{tmp / "other"};
    ASSERT_TRUE(makeDir(other.root, 0700));
    ASSERT_TRUE(makeDir(joinPath({other.root, "runtime-v1"}), 0700));
    test::WarningSink warnings;
    auto got = ensureRuntime(other, payload->m, warnings.sink(), &probe);
    ASSERT_TRUE(got) << message(got);
    EXPECT_EQ(got->executable, joinPath({other.root, "runtime-v1", runtimeKey(payload->m), payload->m.runtimeFileName}));
    EXPECT_EQ(warnings.take(), "");
}

}  // namespace
}  // namespace wexil
