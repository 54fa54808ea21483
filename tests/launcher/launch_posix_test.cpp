// POSIX-only launch behaviour: exact environment names, signals, the
// terminal's Ctrl-C, what the child inherits, and start failures that only
// a POSIX system reports.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "support/elf_fixture.h"
#include "launcher/launch.h"
#include "platform/fs.h"
#include "support/launch.h"

namespace wexil::test {
namespace {

TEST(LaunchPosix, ExecutablePathReplacesOnlyTheExactName) {
    ProgramEnd end = runProgram(bareLauncher(), launchOf({"--env=WEXIL_EXECUTABLE"},
                                                          {{"wexil_executable", "lower"}, {"WEXIL_EXECUTABLE", "stale"}}));
    EXPECT_EQ(end.code, 0u);
    // http_proxy and HTTP_PROXY are different variables here, and so are
    // these. In their order, but for qemu-user, which passes the
    // environment on reversed.
    std::vector<std::string> seen = linesWith(end.out, "env ");
    std::vector<std::string> want = envLines({"wexil_executable=lower", "WEXIL_EXECUTABLE=" + bareLauncher()});
    if (underQemu) {
        std::ranges::sort(seen);
        std::ranges::sort(want);
    }
    EXPECT_EQ(seen, want);
}

TEST(LaunchPosix, ChildKilledBySignalEndsTheLauncherTheSameWay) {
    for (int sig : {SIGKILL, SIGTERM, SIGSEGV}) {
        SCOPED_TRACE(sig);
        ProgramEnd end = runProgram(bareLauncher(), launchOf({"--quiet", "--kill=" + std::to_string(sig)}));
        EXPECT_TRUE(end.signalled);
        EXPECT_EQ(end.signal, sig);
        EXPECT_EQ(withoutEmulatorNotes(end.err), "");
    }
}

TEST(LaunchPosix, EndingPassesThroughWhateverTheLauncherInherited) {
    // The untidy parent leaves SIGCHLD ignored (as `trap '' CHLD` does),
    // which would let the system reap the child before the launcher waits.
    struct EndCase {
        const char* option;
        std::uint32_t code;
        int signal;
    };
    const EndCase cases[] = {{"--exit=0", 0, 0}, {"--exit=9", 9, 0}, {"--exit=255", 255, 0}, {"--kill=15", 0, SIGTERM}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        ProgramRun run = launchOf({"--quiet", c.option});
        run.untidyParent = true;
        ProgramEnd end = runProgram(bareLauncher(), run);
        EXPECT_EQ(end.err, "");
        EXPECT_EQ(end.signalled, c.signal != 0);
        EXPECT_EQ(end.signal, c.signal);
        EXPECT_EQ(end.code, c.code);
    }
}

TEST(LaunchPosix, InterruptSentToTheLauncherReachesTheChildOnce) {
    constexpr int rounds = 3;
    StartedProgram p = startProgram(bareLauncher(), launchOf({"--quiet", "--count-sigint=" + std::to_string(rounds)}));
    ASSERT_TRUE(p.waitForOutput("ready\n"));
    for (int k = 1; k <= rounds; ++k) {
        ASSERT_EQ(::kill(static_cast<pid_t>(p.pid()), SIGINT), 0);
        ASSERT_TRUE(p.waitForOutput("interrupt " + std::to_string(k) + "\n"));
    }
    ProgramEnd end = p.wait();
    EXPECT_FALSE(end.signalled) << end.signal;
    EXPECT_EQ(end.code, 40u + rounds);
    EXPECT_EQ(linesWith(end.out, "interrupts"), std::vector<std::string>{"interrupts " + std::to_string(rounds)});
}

// Each signal a supervisor or a user sends to the launcher reaches the
// runtime once, and the launcher survives it: SIGUSR1 switches on node's
// inspector, SIGHUP asks a server to reload.
TEST(LaunchPosix, RelayedSignalsReachTheChildOnce) {
    constexpr int signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGTERM};
    for (int sig : signals) {
        SCOPED_TRACE(::strsignal(sig));
        StartedProgram p =
            startProgram(bareLauncher(), launchOf({"--quiet", "--count-sigint=1", "--counted=" + std::to_string(sig)}));
        ASSERT_TRUE(p.waitForOutput("ready\n"));
        ASSERT_EQ(::kill(static_cast<pid_t>(p.pid()), sig), 0);
        ProgramEnd end = p.wait();
        EXPECT_FALSE(end.signalled) << "the launcher ended by signal " << end.signal;
        EXPECT_EQ(end.code, 41u);
        EXPECT_EQ(end.out, "ready\ninterrupt 1\ninterrupts 1\n");
    }
}

TEST(LaunchPosix, TerminateSentToTheLauncherIsRelayed) {
    // The fake runtime keeps SIGTERM's default, so the relayed signal kills
    // it and the launcher then ends by the same signal.
    StartedProgram p = startProgram(bareLauncher(), launchOf({"--quiet", "--count-sigint=1"}));
    ASSERT_TRUE(p.waitForOutput("ready\n"));
    ASSERT_EQ(::kill(static_cast<pid_t>(p.pid()), SIGTERM), 0);
    ProgramEnd end = p.wait();
    EXPECT_TRUE(end.signalled);
    EXPECT_EQ(end.signal, SIGTERM);
}

// Reads from the terminal's master side until `needle` shows up or the
// other side closes; returns everything read.
std::string readUntil(int master, std::string& seen, const std::string& needle) {
    char buf[256];
    for (int rounds = 0; rounds < 2000 && seen.find(needle) == std::string::npos; ++rounds) {
        pollfd pfd{master, POLLIN, 0};
        if (::poll(&pfd, 1, 10) <= 0) continue;
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;  // EIO once the last slave descriptor is closed
        seen.append(buf, static_cast<std::size_t>(n));
    }
    return seen;
}

TEST(LaunchPosix, CtrlCAtATerminalReachesTheChildOnce) {
    // The terminal sends SIGINT to the whole foreground process group:
    // launcher and child both get it, so the launcher must not relay it.
    // A relayed copy can merge with the terminal's while still pending, so
    // several rounds make a double delivery show.
    constexpr int rounds = 10;
    std::string runtimeEnv = "WEXIL_TEST_RUNTIME=" + fakeRuntime();
    std::string launcher = bareLauncher();
    std::string count = "--count-sigint=" + std::to_string(rounds);
    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        char* argv[] = {launcher.data(), const_cast<char*>("--quiet"), count.data(), nullptr};
        char* envp[] = {runtimeEnv.data(), nullptr};
        ::execve(launcher.c_str(), argv, envp);
        ::_exit(127);
    }
    std::string seen;
    readUntil(master, seen, "ready");
    ASSERT_NE(seen.find("ready"), std::string::npos) << seen;
    for (int k = 1; k <= rounds; ++k) {
        ASSERT_EQ(::write(master, "\x03", 1), 1);
        readUntil(master, seen, "interrupt " + std::to_string(k));
    }
    readUntil(master, seen, "\n~never~");  // to the end of the output
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(master);
    EXPECT_NE(seen.find("interrupts " + std::to_string(rounds) + "\r\n"), std::string::npos) << seen;
    ASSERT_TRUE(WIFEXITED(status)) << "launcher ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 40 + rounds);
}

TEST(LaunchPosix, ChildGetsInheritedDescriptorsAndCleanSignalState) {
    ProgramRun run = launchOf({"--quiet", "--fds", "--sigstate"});
    run.untidyParent = true;
    ProgramEnd end = runProgram(bareLauncher(), run);
    EXPECT_EQ(end.code, 0u);
    // The parent left descriptor 9 open: like an IPC channel or an
    // activated socket, it is the caller's to pass, not the launcher's to
    // take away.
    EXPECT_EQ(linesWith(end.out, "fds"), std::vector<std::string>{"fds 0 1 2 9"});
    auto sig = linesWith(end.out, "Sig");
    ASSERT_EQ(sig.size(), 2u) << end.out;
    EXPECT_EQ(sig[0], "SigBlk:\t0000000000000000");
    // glibc's posix_spawn sets its two internal real-time signals (32, 33)
    // to ignored in the child whenever the parent handles them; the child's
    // own C library takes them over. Every other signal must be at its
    // default.
    ASSERT_TRUE(sig[1].starts_with("SigIgn:\t"));
    std::uint64_t ignored = std::stoull(sig[1].substr(8), nullptr, 16);
    EXPECT_EQ(ignored & ~std::uint64_t{0x180000000}, 0u) << sig[1];
}

TEST(LaunchPosix, NotExecutableRuntimeGivesThePermissionAdvice) {
    TempDir dir;
    std::string node = dir / "node";
    writeFile(node, "#!/bin/sh\nexit 0\n");
    ASSERT_TRUE(setMode(node, 0600));
    ProgramRun run = launchOf({});
    run.env = {{"WEXIL_TEST_RUNTIME", node}};
    ProgramEnd end = runProgram(bareLauncher(), run);
    EXPECT_EQ(end.code, 1u);
    EXPECT_EQ(end.err, "failed to start node: " + node + ": " + systemError(EACCES).message() +
                           "; ensure the cached runtime is executable and its filesystem is not mounted noexec, or "
                           "set WEXIL_RUNTIME_CACHE_DIR to an executable location\n");
}

TEST(LaunchPosix, MissingInterpreterIsNamedWithTheMatchingHint) {
    struct LoaderCase {
        const char* interp;
        const char* hint;
    };
    const LoaderCase cases[] = {
        {"/lib/ld-musl-x86_64.so.1",
         "this binary carries a musl build of node, but this host does not provide that loader (it looks like a "
         "glibc system, e.g. Debian or Ubuntu)"},
        {"/lib/ld-linux-aarch64.so.1",
         "this binary carries a glibc build of node, but this host does not provide that loader (it looks like a "
         "musl system, e.g. Alpine)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.interp);
        if (statPath(c.interp)) {
            GTEST_SKIP() << c.interp << " exists on this host";
        }
        TempDir dir;
        std::string node = dir / "node";
        ElfSpec s;
        s.interp = c.interp;
        writeFile(node, buildElf(s));
        ASSERT_TRUE(setMode(node, 0700));
        ProgramRun run = launchOf({});
        run.env = {{"WEXIL_TEST_RUNTIME", node}};
        ProgramEnd end = runProgram(bareLauncher(), run);
        EXPECT_EQ(end.code, 1u);
        EXPECT_EQ(end.err, "failed to start node: the embedded node runtime requires the ELF interpreter " +
                               quote(c.interp) + ", which does not exist on this system -- " + c.hint +
                               ". The cached runtime itself is present (" + node +
                               "); it is the loader that is missing. Rebuild this application with a target "
                               "matching the host's C library\n");
    }
}

// `3>file` through the whole launch, building the cache entries and then
// finding them: the runtime writes to descriptor 3, and sees no descriptor
// of the launcher's own (lock files, the verified entries, its image).
TEST(LaunchPosix, DescriptorsTheCallerPassedReachThePackedRuntime) {
    TempDir cache, dir;
    for (const char* launch : {"first, building the entries", "second, finding them"}) {
        SCOPED_TRACE(launch);
        ProgramRun run;
        run.args = {"--quiet", "--write-fd=3", "--fds"};
        run.env = {{"WEXIL_RUNTIME_CACHE_DIR", cache.path()}};
        run.descriptor3 = dir / "fd3";
        ProgramEnd end = runProgram(helperPath("packed_launcher"), run);
        EXPECT_EQ(end.code, 0u) << end.err;
        EXPECT_EQ(end.err, "");
        EXPECT_EQ(linesWith(end.out, "fds"), std::vector<std::string>{"fds 0 1 2 3"});
        EXPECT_EQ(readFile(dir / "fd3"), "fd 3\n");
    }
}

TEST(LaunchChildPosix, RegistrationIsUndoneOnEveryWayOut) {
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGINT, nullptr, &before), 0);
    TempDir dir;
    struct WayOut {
        const char* what;
        std::string runtime;
    };
    const WayOut cases[] = {{"start failure", dir / "missing"}, {"child ended", fakeRuntime()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        (void)launchChild(c.runtime, "", "bundle.js", {}, {"self", "--quiet"});
        for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGTERM}) {
            struct sigaction after {};
            ASSERT_EQ(::sigaction(sig, nullptr, &after), 0);
            EXPECT_EQ(after.sa_flags & SA_SIGINFO, 0) << sig;
            EXPECT_EQ(reinterpret_cast<void*>(after.sa_handler), reinterpret_cast<void*>(SIG_DFL)) << sig;
        }
    }
    EXPECT_EQ(reinterpret_cast<void*>(before.sa_handler), reinterpret_cast<void*>(SIG_DFL));
}

}  // namespace
}  // namespace wexil::test
