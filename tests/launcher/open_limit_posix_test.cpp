// A launch whose app tree has more files than the soft limit on open files
// still finds its entry in the lookup made ahead of time, which holds every
// file it hashes open: the launch raises the limit first.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "launcher/run.h"
#include "support/cache_fixture.h"

namespace wexil {
namespace {

using test::message;

class OpenLimitTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
        if (saved_.rlim_max < 1024) GTEST_SKIP() << "the hard limit on open files is below 1024";
        test::setEnvVar("WEXIL_RUNTIME_CACHE_DIR", tmp / "cache");
    }
    void TearDown() override { (void)::setrlimit(RLIMIT_NOFILE, &saved_); }

    rlimit saved_{};
    test::TempDir tmp;
    test::EnvGuard env{"WEXIL_RUNTIME_CACHE_DIR"};
};

TEST_F(OpenLimitTest, LookupAheadOfATreeLargerThanTheSoftLimitFindsIt) {
    std::vector<test::TreeFile> files;
    for (int i = 0; i < 400; ++i) files.push_back({"node_modules/pkg/f" + std::to_string(i) + ".js", "// " + std::to_string(i)});
    auto payload = test::makeTreePayload("the runtime", files, "node_modules/pkg/f0.js");
    test::WarningSink warnings;
    {
        auto first = prepareLaunch(payload->m, warnings.sink());
        ASSERT_TRUE(first) << message(first);
    }

    // A soft limit well below the tree's file count, as shells often set
    // 1024 below trees of thousands.
    rlimit low = saved_;
    low.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    auto again = prepareLaunch(payload->m, warnings.sink());
    ASSERT_TRUE(again) << message(again);
    EXPECT_TRUE(again->bundleProbe.found) << (again->bundleProbe.err ? again->bundleProbe.err->message() : "");
    EXPECT_FALSE(again->bundleProbe.err);
    EXPECT_EQ(again->bundle.held ? again->bundle.held->size() : 0u, files.size());
    EXPECT_EQ(warnings.take(), "");
}

}  // namespace
}  // namespace wexil
