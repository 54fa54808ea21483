// A launch holds no descriptor per file it proves: an app tree with more
// files than the limit on open files launches, under the soft limit as it
// stands and under any hard limit; where a limit leaves no room at all, the
// launch fails with one line that names it.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "launcher/run.h"
#include "support/cache_fixture.h"

namespace wexil {
namespace {

using test::message;

std::vector<test::TreeFile> treeOf(int count) {
    std::vector<test::TreeFile> files;
    for (int i = 0; i < count; ++i) files.push_back({"node_modules/pkg/f" + std::to_string(i) + ".js", "// " + std::to_string(i)});
    return files;
}

// The lowest descriptor number free in this process: how many it holds
// when they are numbered from 0 without gaps, as a test process's are.
int lowestFreeDescriptor() {
    int fd = ::dup(0);
    ::close(fd);
    return fd;
}

class OpenLimitTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
        if (saved_.rlim_max < 1024) GTEST_SKIP() << "the hard limit on open files is below 1024";
        test::setEnvVar("WEXIL_RUNTIME_CACHE_DIR", tmp / "cache");
    }
    void TearDown() override { (void)::setrlimit(RLIMIT_NOFILE, &saved_); }

    // prepareLaunch of `m` in a child whose soft and hard limits on open
    // files are both `limit`: its error's message, or "" when it launched
    // and found both entries in its lookups ahead.
    static std::string launchUnderHardLimit(const BuildManifest& m, rlim_t limit) {
        int out[2];
        if (::pipe(out) != 0) return "pipe failed";
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(out[0]);
            rlimit hard{limit, limit};
            std::string said = "setrlimit failed";
            if (::setrlimit(RLIMIT_NOFILE, &hard) == 0) {
                test::WarningSink warnings;
                auto launch = prepareLaunch(m, warnings.sink());
                said = !launch                          ? launch.error().message()
                       : launch->bundleProbe.err        ? "bundle lookup ahead: " + launch->bundleProbe.err->message()
                       : launch->runtimeProbe.err       ? "runtime lookup ahead: " + launch->runtimeProbe.err->message()
                       : !launch->bundleProbe.found     ? "the lookup ahead found no tree"
                                                        : warnings.take();
            }
            (void)!::write(out[1], said.data(), said.size());
            ::_exit(0);
        }
        ::close(out[1]);
        std::string said;
        char buf[4096];
        for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(n));
        ::close(out[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) said += " (the child did not end normally)";
        return said;
    }

    rlimit saved_{};
    test::TempDir tmp;
    test::EnvGuard env{"WEXIL_RUNTIME_CACHE_DIR"};
};

TEST_F(OpenLimitTest, LookupAheadOfATreeLargerThanTheSoftLimitFindsIt) {
    auto files = treeOf(400);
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
    // Every file proven is recorded, none held open.
    ASSERT_TRUE(again->bundle.held);
    EXPECT_EQ(again->bundle.held->size(), files.size());
    for (const HeldFile& h : *again->bundle.held) EXPECT_FALSE(h.file.isOpen()) << h.path;
    EXPECT_EQ(warnings.take(), "");
}

// Trees just under a lowered hard limit and far beyond it launch from their
// entries, proven in the lookups ahead.
TEST_F(OpenLimitTest, TreesLaunchUnderAnyHardLimit) {
    const int base = lowestFreeDescriptor();
    const rlim_t limit = static_cast<rlim_t>(base) + 64;
    struct Row {
        const char* what;
        int files;
    };
    // Just under: the tree and the runtime file held together would take
    // every descriptor left, leaving none for the cache's locks.
    const Row rows[] = {{"just under the limit", 63}, {"ten times the limit", 640}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto payload = test::makeTreePayload("the runtime", treeOf(row.files), "node_modules/pkg/f0.js");
        test::WarningSink warnings;
        {
            auto first = prepareLaunch(payload->m, warnings.sink());
            ASSERT_TRUE(first) << message(first);
        }
        EXPECT_EQ(launchUnderHardLimit(payload->m, limit), "");
    }
}

// A hard limit that leaves no descriptor free fails the launch in one line
// naming the limit.
TEST_F(OpenLimitTest, NoDescriptorLeftFailsNamingTheLimit) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' runtime opens a pipe to learn whether memory can be
    // read before it reports on it (UndefinedBehaviorSanitizer's check of a
    // thread's vtable, say); with no descriptor left that fails, and it
    // reports a fault that is not there.
    GTEST_SKIP() << "the sanitizers' runtime needs a descriptor of its own";
#endif
    auto payload = test::makeTreePayload("the runtime", treeOf(3), "node_modules/pkg/f0.js");
    const int base = lowestFreeDescriptor();
    const std::string said = launchUnderHardLimit(payload->m, static_cast<rlim_t>(base));
    EXPECT_NE(said.find(": Too many open files (the limit on open files, RLIMIT_NOFILE, is " + std::to_string(base) + ")"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find('\n'), std::string::npos) << said;
}

}  // namespace
}  // namespace wexil
