// Real launchers on Linux: a runtime library found in the entry's "lib"
// directory through LD_LIBRARY_PATH; a launcher started with a standard
// descriptor closed; a file system that refuses rename flags.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/cache_fixture.h"
#include "platform/process.h"

namespace wexil {
namespace {

// Built launchers run as child processes on a cache root in a temporary directory and are judged
// by exit code, captured output and what they leave on disk. Each test launches twice on the same
// root, so the second run meets what the first one left. The first test goes through startChild,
// while the fixture forks for itself because it must arrange the descriptors before the launcher
// starts. A test skips when its launcher was not built.
TEST(LauncherLibraries, RuntimeLoadsItsLibraryFromTheEntry) {
    const std::string launcher = test::helperPath("cache_lib_launcher");
    if (!test::exists(launcher)) GTEST_SKIP() << "cache_lib_launcher was not built (needs the packer)";
    test::TempDir tmp;
    const std::string root = tmp / "cache";
    std::vector<std::string> env = environmentList();
    env.push_back("WEXIL_RUNTIME_CACHE_DIR=" + root);
    env.push_back("LD_LIBRARY_PATH=");
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "cold" : "warm");
        auto child = startChild({launcher, {launcher}, env});
        ASSERT_TRUE(child) << test::message(child);
        auto ending = waitChild(*child);
        ASSERT_TRUE(ending) << test::message(ending);
        EXPECT_EQ(ending->code, 42u);
    }
    auto names = test::names(joinPath({root, "runtime-v1"}));
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(test::names(joinPath({root, "runtime-v1", names[0], "lib"})),
              std::vector<std::string>{"libcachegreeting.so"});
}

class LinuxLauncherTest : public ::testing::Test {
public:
    // A skip here also keeps the test's body from running.
    void SetUp() override {
        if (!test::exists(launcher)) GTEST_SKIP() << "cache_launcher was not built (needs the packer)";
        env = environmentList();
        env.push_back("WEXIL_RUNTIME_CACHE_DIR=" + root);
    }
    // Runs `args` (the launcher, perhaps behind a wrapper) with standard
    // output and error into files, or standard error closed.
    int run(const std::vector<std::string>& args, bool closeStderr) {
        std::string out = tmp / "out";
        std::vector<std::string> all = args;
        // The options go after the whole command, so behind a wrapper they still follow the
        // launcher's name; 7 is the exit code the tests then expect.
        all.insert(all.end(), {"--quiet", "--exit=7"});
        // The pointers lead into the strings of `all` and `env`, which must not change until
        // execve. Both arrays are built before the fork, so the child makes only plain system
        // calls.
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = ::fork();
        if (pid == 0) {
            // Truncating means `output` holds the text of the latest run alone.
            int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, 1);
            // With descriptor 2 closed, the next file the launcher opens can be given that number,
            // and anything written to standard error would go into it.
            if (closeStderr) {
                ::close(2);
            } else {
                ::dup2(fd, 2);
            }
            ::close(fd);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        int status = 0;
        // A failed fork or wait gives -1, and death by a signal gives 128 plus its number, so
        // SIGKILL (9) reads as 137; neither can pass for the expected 7.
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
        output = test::readFile(out);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string domain(const char* name) const { return joinPath({root, name}); }

    test::TempDir tmp;
    std::string root = tmp / "cache";
    std::string launcher = test::helperPath("cache_launcher");
    std::vector<std::string> env;
    std::string output;
};

TEST_F(LinuxLauncherTest, ClosedStandardErrorNeverLandsInALockFile) {
    ASSERT_EQ(run({launcher}, false), 7) << output;
    // Damage the bundle entry: the next launch warns and builds a recovery
    // entry, all while it holds the key's lock.
    auto entries = test::entryNames(domain("bundle-v1"));
    ASSERT_EQ(entries.size(), 2u) << ::testing::PrintToString(entries);
    std::string bundle = joinPath({domain("bundle-v1"), entries[0], "bundle.js"});
    // Two more bytes change the file's size and digest, so it no longer matches the manifest.
    test::writeFile(bundle, test::readFile(bundle) + "//");

    // The damage must not fail the launch, and only standard output is captured this time.
    ASSERT_EQ(run({launcher}, true), 7) << output;
    EXPECT_EQ(output, "");
    auto after = test::entryNames(domain("bundle-v1"));
    ASSERT_EQ(after.size(), 3u) << ::testing::PrintToString(after);
    EXPECT_TRUE(after[2].starts_with(entries[0] + ".recovered-")) << after[2];
    for (const char* d : {"runtime-v1", "bundle-v1"}) {
        for (const std::string& n : test::names(domain(d))) {
            // A warning written to a lock file that had been given descriptor 2 would show as
            // content here.
            if (!n.ends_with(".lock")) continue;
            SCOPED_TRACE(n);
            EXPECT_EQ(test::readFile(joinPath({domain(d), n})), "");
        }
    }
}

TEST_F(LinuxLauncherTest, FileSystemWithoutRenameFlagsStillLaunches) {
    const std::string wrapper = test::helperPath("rename_flags_refused");
    for (const char* launch : {"cold", "warm"}) {
        SCOPED_TRACE(launch);
        const int code = run({wrapper, launcher}, false);
        // qemu-user refuses seccomp filters, which would filter its own
        // calls.
        if (code == 125) GTEST_SKIP() << output;
        EXPECT_EQ(code, 7) << output;
        EXPECT_EQ(output, "");
    }
    // The warm launch must have used the cold one's entries, not built its own beside them.
    test::expectOneEntryPerKey(root);
}

}  // namespace
}  // namespace wexil
