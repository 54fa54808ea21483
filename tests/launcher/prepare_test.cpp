// The steps of a launch before the child, with the cache looked at ahead of
// time while the embedded blobs are checked: what reaches the disk and what
// is reported stay those of the steps made one after the other.
#include "launcher/run.h"

#include <gtest/gtest.h>

#include <map>

#include "support/cache_fixture.h"
#include "launcher/embedded.h"

namespace wexil {
namespace {

using test::message;

class PrepareLaunchTest : public ::testing::Test {
public:
    void SetUp() override {
        payload = test::makePayload("the runtime", "the bundle");
        root = tmp / "cache";
        test::setEnvVar("WEXIL_RUNTIME_CACHE_DIR", root);
    }
    std::string runtimeEntry() const { return joinPath({root, "runtime-v1", runtimeKey(payload->m)}); }
    std::string nodePath() const { return joinPath({runtimeEntry(), payload->m.runtimeFileName}); }

    // Fills the cache with a first launch.
    void fill() {
        test::WarningSink warnings;
        auto first = prepareLaunch(payload->m, warnings.sink());
        ASSERT_TRUE(first) << message(first);
        ASSERT_EQ(first->runtime.executable, nodePath());
        ASSERT_EQ(warnings.take(), "");
    }
    // The entry's runtime with one byte changed, its size kept.
    void damageRuntime() {
        ASSERT_TRUE(removeFile(nodePath()));
        test::writeFile(nodePath(), "the runtimE");
    }

    test::TempDir tmp;
    test::EnvGuard env{"WEXIL_RUNTIME_CACHE_DIR"};
    std::unique_ptr<test::TestPayload> payload;
    std::string root;
};

TEST_F(PrepareLaunchTest, ChangedBlobIsTheOnlyFindingAndNothingIsWritten) {
    struct State {
        const char* what;
        bool filled;
        bool damaged;
    };
    constexpr State states[] = {
        {"no cache yet", false, false},
        {"a valid cache", true, false},
        {"a damaged runtime entry", true, true},
    };
    for (const State& s : states) {
        SCOPED_TRACE(s.what);
        ASSERT_TRUE(removeAll(root));
        if (s.filled) fill();
        if (s.damaged) damageRuntime();
        auto before = test::treeSnapshot(tmp.path());

        // The bundle blob with one byte changed.
        std::string changedBlob = payload->bundleGz;
        changedBlob[changedBlob.size() / 2] ^= 0x01;
        BuildManifest m = payload->m;
        m.bundleCompressed = std::as_bytes(std::span(changedBlob.data(), changedBlob.size()));

        test::WarningSink warnings;
        auto got = prepareLaunch(m, warnings.sink());
        ASSERT_FALSE(got);
        EXPECT_EQ(message(got), "security warning: the embedded javascript bundle archive failed its integrity check "
                                "(expected " + m.expectedBundleCompressedChecksum + ", got " +
                                    test::sha256Hex(changedBlob) + "); refusing to execute");
        EXPECT_EQ(warnings.take(), "");
        // No root made, no lock file, no staging, no recovery entry.
        EXPECT_EQ(test::treeSnapshot(tmp.path()), before);
        EXPECT_EQ(test::exists(root), s.filled);
    }
}

TEST_F(PrepareLaunchTest, DamagedEntryFoundAheadIsRebuiltWithTheUsualWarning) {
    fill();
    damageRuntime();
    test::WarningSink warnings;
    auto got = prepareLaunch(payload->m, warnings.sink());
    ASSERT_TRUE(got) << message(got);
    auto listed = test::names(joinPath({root, "runtime-v1"}));
    ASSERT_EQ(listed.size(), 3u) << ::testing::PrintToString(listed);
    const std::string recovery = joinPath({root, "runtime-v1", listed[2]});
    EXPECT_EQ(got->runtime.executable, joinPath({recovery, payload->m.runtimeFileName}));
    EXPECT_EQ(got->bundle.file, joinPath({root, "bundle-v1", bundleKey(payload->m), "bundle.js"}));
    EXPECT_EQ(warnings.take(), "security warning: cached runtime failed validation (security warning: " + nodePath() +
                                   " failed its integrity check (expected " + payload->m.expectedRuntimeChecksum +
                                   ", got " + test::sha256Hex("the runtimE") +
                                   "); refusing to execute); rebuilding from embedded assets into " + recovery + "\n");
    EXPECT_EQ(test::readFile(nodePath()), "the runtimE");

    // The next launch passes over the damaged entry silently.
    auto again = prepareLaunch(payload->m, warnings.sink());
    ASSERT_TRUE(again) << message(again);
    EXPECT_EQ(again->runtime.executable, got->runtime.executable);
    EXPECT_EQ(warnings.take(), "");
}

TEST_F(PrepareLaunchTest, CacheFailureAfterTheBlobsIsReportedAsBefore) {
    // A relative override: the lookup ahead finds no root, and opening the
    // cache reports it.
    test::setEnvVar("WEXIL_RUNTIME_CACHE_DIR", "relative/cache");
    test::WarningSink warnings;
    auto got = prepareLaunch(payload->m, warnings.sink());
    EXPECT_EQ(message(got), "WEXIL_RUNTIME_CACHE_DIR must be an absolute path");
}

}  // namespace
}  // namespace wexil
