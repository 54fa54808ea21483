// The POSIX process layer: which signals are relayed, delivery through a
// pidfd, and the exec's errno reaching the caller.
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/support.h"

namespace wexil {
namespace {

std::string fakeRuntime() { return test::helperPath("fake_runtime"); }

// Points this process's standard output at a file for the life of the
// object, so a child started with our handles writes there.
class StdoutToFile {
public:
    explicit StdoutToFile(const std::string& path) {
        std::fflush(stdout);
        saved_ = ::dup(1);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 1);
        ::close(fd);
    }
    ~StdoutToFile() {
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
    }

private:
    int saved_ = -1;
};

bool waitForText(const std::string& path, const std::string& needle) {
    for (int k = 0; k < 2000; ++k) {
        if (test::readFile(path).find(needle) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(NotificationRegistration, RelaysSignalsFromProcessesButNotTheKernels) {
    test::TempDir dir;
    std::string out = dir / "out";
    Result<ChildExit> ending = std::unexpected(Error("not run"));
    {
        StdoutToFile redirect(out);
        NotificationRegistration registration;
        auto child = startChild({fakeRuntime(), {fakeRuntime(), "--quiet", "--count-sigint=1"}, {}});
        ASSERT_TRUE(child) << child.error().message();
        registration.startRelay(*child);
        ASSERT_TRUE(waitForText(out, "ready\n"));

        // What a terminal's Ctrl-C looks like: SIGINT with si_code
        // SI_KERNEL. A process may queue that only to itself.
        siginfo_t info{};
        info.si_signo = SIGINT;
        info.si_code = SI_KERNEL;
        ASSERT_EQ(::syscall(SYS_rt_sigqueueinfo, ::getpid(), SIGINT, &info), 0);
        // Time for a wrongly relayed copy to arrive; the child keeps
        // counting for 300 ms after the first interrupt it sees.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
        ending = waitChild(*child);
    }
    ASSERT_TRUE(ending) << ending.error().message();
    EXPECT_EQ(ending->how, ChildExit::Kind::exited);
    EXPECT_EQ(ending->code, 41u) << test::readFile(out);
    EXPECT_EQ(test::readFile(out), "ready\ninterrupt 1\ninterrupts 1\n");
}

TEST(DeliverNotification, NeverReachesAReapedChild) {
    auto child = startChild({fakeRuntime(), {fakeRuntime(), "--quiet"}, {}});
    ASSERT_TRUE(child) << child.error().message();
    auto ending = waitChild(*child);
    ASSERT_TRUE(ending);
    auto delivered = deliverNotification(*child, Notification::interrupt);
    ASSERT_FALSE(delivered);
    EXPECT_EQ(delivered.error().code(), ESRCH);
}

TEST(StartChild, ReportsTheExecErrorWithItsCondition) {
    test::TempDir dir;
    std::string plain = dir / "plain";
    test::writeFile(plain, "#!/bin/sh\n");
    struct StartCase {
        std::string program;
        Condition cond;
        int code;
    };
    const StartCase cases[] = {
        {dir / "missing", Condition::notFound, ENOENT},
        {dir / "missing" + "/sub", Condition::notFound, ENOENT},
        {plain + "/sub", Condition::notFound, ENOTDIR},
        {plain, Condition::permission, EACCES},
        {dir.path(), Condition::permission, EACCES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        auto child = startChild({c.program, {c.program}, {}});
        ASSERT_FALSE(child);
        EXPECT_TRUE(child.error().has(c.cond));
        EXPECT_EQ(child.error().message(), c.program + ": " + systemError(c.code).message());
    }
}

// Endings of the fake runtime and how waitChild must report them.
struct EndCase {
    const char* option;
    ChildExit::Kind how;
    std::uint32_t code;
    int signal;
};
constexpr EndCase endCases[] = {
    {"--exit=0", ChildExit::Kind::exited, 0, 0},
    {"--exit=3", ChildExit::Kind::exited, 3, 0},
    {"--exit=255", ChildExit::Kind::exited, 255, 0},
    {"--kill=9", ChildExit::Kind::signalled, 0, SIGKILL},
    {"--kill=15", ChildExit::Kind::signalled, 0, SIGTERM},
};

void expectEveryEnding() {
    for (const auto& c : endCases) {
        SCOPED_TRACE(c.option);
        auto child = startChild({fakeRuntime(), {fakeRuntime(), "--quiet", c.option}, {}});
        ASSERT_TRUE(child) << child.error().message();
        auto ending = waitChild(*child);
        ASSERT_TRUE(ending) << ending.error().message();
        EXPECT_EQ(ending->how, c.how);
        EXPECT_EQ(ending->code, c.code);
        EXPECT_EQ(ending->signal, c.signal);
    }
}

TEST(WaitChild, ReportsExitCodesAndSignals) { expectEveryEnding(); }

TEST(WaitChild, EndingSurvivesAnIgnoredChildSignal) {
    // As under `trap '' CHLD`: the system would reap the child itself and
    // waitid would find nothing to wait for.
    struct sigaction ignore {}, saved {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(sigaction(SIGCHLD, &ignore, &saved), 0);
    expectEveryEnding();
    struct sigaction now {};
    sigaction(SIGCHLD, &saved, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

}  // namespace
}  // namespace wexil
