// Real launchers (built by the packer around the fake runtime) sharing one
// cache: many at once on an empty cache, and one killed in the middle of a
// build.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "support/cache_fixture.h"
#include "platform/process.h"
#include "support/process.h"

namespace wexil {
namespace {

using test::message;

class LauncherCacheTest : public ::testing::Test {
public:
    void SetUp() override {
        root = tmp / "cache";
        for (const char* name : {"cache_launcher", "cache_launcher_big"}) {
            // GTEST_SKIP returns from SetUp and the test body is then not run, so one absent
            // helper skips both tests.
            if (!test::exists(test::helperPath(name))) GTEST_SKIP() << name << " was not built (needs the packer)";
        }
    }
    // Returns once the child is started; the caller has to wait for it. The exit code 7 tells a
    // completed launch from a plain 0 or 1.
    [[nodiscard]] Result<ChildProcess> start(const std::string& launcher) {
        std::vector<std::string> env = environmentList();
        env.push_back("WEXIL_RUNTIME_CACHE_DIR=" + root);
        std::string program = test::helperPath(launcher);
        return startChild({program, {program, "--quiet", "--exit=7"}, env});
    }
    std::string domain(const char* name) const { return joinPath({root, name}); }

    test::TempDir tmp;
    std::string root;
};

TEST_F(LauncherCacheTest, EightLaunchersOnAnEmptyCacheBuildOnce) {
    ::testing::internal::CaptureStderr();
    std::vector<ChildProcess> children;
    for (int i = 0; i < 8; ++i) {
        auto child = start("cache_launcher");
        // No assertion here: it would return with children still running and the capture still
        // open. The count is checked after all of them have ended.
        if (!child) break;
        children.push_back(std::move(*child));
    }
    std::vector<std::uint32_t> codes;
    for (ChildProcess& c : children) {
        auto ending = waitChild(c);
        // Anything but a normal exit becomes 0xdead, which cannot equal the expected 7, so a crash
        // shows in the list at its launcher's position.
        codes.push_back(ending && ending->how == ChildExit::Kind::exited ? ending->code : 0xdead);
    }
    std::string warnings = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(children.size(), 8u);
    EXPECT_EQ(codes, std::vector<std::uint32_t>(8, 7));
    EXPECT_EQ(warnings, "");
    test::expectOneEntryPerKey(root);
}

TEST_F(LauncherCacheTest, LauncherKilledMidBuildLeavesStagingTheNextRemoves) {
    auto child = start("cache_launcher_big");
    ASSERT_TRUE(child) << message(child);
    // Kill it once its staging directory holds part of the runtime.
    std::string partial;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (partial.empty() && std::chrono::steady_clock::now() < until) {
        // The domain may not exist yet, so a failed listing counts as nothing seen and the loop
        // tries again until the deadline.
        auto names = listDir(domain("runtime-v1"));
        for (const std::string& n : names ? *names : std::vector<std::string>{}) {
            if (n.find(".staging-") == std::string::npos) continue;
            auto inner = listDir(joinPath({domain("runtime-v1"), n}));
            if (!inner || inner->empty()) continue;
            auto file = lstatPath(joinPath({domain("runtime-v1"), n, (*inner)[0]}));
            // Only a file with bytes in it proves that writing has begun; an empty one may just
            // have been created.
            if (file && file->size > 0) partial = n;
        }
    }
    ASSERT_FALSE(partial.empty()) << "no partly written runtime appeared";
    ASSERT_TRUE(test::killProcess(child->pid()));
    auto killed = waitChild(*child);
    ASSERT_TRUE(killed) << message(killed);
    auto left = test::names(domain("runtime-v1"));
    // If the staging directory is gone, the build was over before the kill and the rest of the
    // test would show nothing.
    ASSERT_TRUE(std::find(left.begin(), left.end(), partial) != left.end())
        << "the launcher finished before it was killed: " << ::testing::PrintToString(left);
    for (const std::string& n : left) {
        // A bare key as a name would mean that a half-built entry had been put in place.
        EXPECT_FALSE(isHexKey(n)) << "an entry appeared: " << n;
    }

    ::testing::internal::CaptureStderr();
    // Same program, same key: this launch has to clear the dead one's staging directory and build
    // the entry, all without a warning.
    auto next = start("cache_launcher_big");
    ASSERT_TRUE(next) << message(next);
    auto ending = waitChild(*next);
    std::string warnings = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ending) << message(ending);
    EXPECT_EQ(ending->code, 7u);
    EXPECT_EQ(warnings, "");
    test::expectOneEntryPerKey(root);
}

}  // namespace
}  // namespace wexil
