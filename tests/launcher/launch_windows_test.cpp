// Windows-only launch behaviour: the launcher's own command line read with
// its own rules, full 32-bit exit codes seen from a Windows parent (this
// test program), environment names in any letter case, SYSTEMROOT, console
// events, the child's console, and a launcher with no thread but its main
// one while the child runs.
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/cmdline.h"
#include "platform/env.h"
#include "support/launch.h"

namespace wexil::test {
namespace {

struct RawCase {
    const char* tail;  // the launcher's command line after its program name
    std::vector<std::string> user;
};

TEST(LaunchWindows, LauncherCommandLineIsSplitByItsOwnRules) {
    const RawCase cases[] = {
        // "" inside quotes: a literal quote that also ends quoting (the C
        // runtime would stay inside the quotes and give one argument).
        {R"("a""b c")", {R"(a"b)", "c"}},
        {R"(a\\\"b "x y")", {R"(a\"b)", "x y"}},
        {R"("tr\\" "")", {R"(tr\)", ""}},
        {R"(\\server\share "C:\dir\\")", {R"(\\server\share)", R"(C:\dir\)"}},
        {"  lead \t  trail  ", {"lead", "trail"}},
        {"\xC3\xA9t\xC3\xA9 \"\xE6\x97\xA5\xE6\x9C\xAC \xE8\xAA\x9E\"", {"\xC3\xA9t\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC \xE8\xAA\x9E"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tail);
        ProgramRun run = launchOf({});
        run.rawTail = c.tail;
        ProgramEnd end = runProgram(bareLauncher(), run);
        EXPECT_EQ(end.code, 0u);
        // The fake runtime reads its arguments with the system's parser.
        EXPECT_EQ(linesWith(end.out, "arg "), argLines(childArgs(c.user)));
    }
}

TEST(LaunchWindows, ChildCommandLineIsEncodedExactly) {
    ProgramRun run = launchOf({});
    run.rawTail = R"("" "a b" a\"b "t r\\" x\y)";
    ProgramEnd end = runProgram(bareLauncher(), run);
    EXPECT_EQ(linesWith(end.out, "raw "),
              std::vector<std::string>{"raw " + quote(fakeRuntime() + R"( bundle.js "" "a b" a\"b "t r\\" x\y)")});
}

TEST(LaunchWindows, BlankOrEmptyCommandLineRunsWithoutUserArguments) {
    for (const char* whole : {"   ", " \t ", ""}) {
        SCOPED_TRACE(std::string("[") + whole + "]");
        ProgramRun run = launchOf({});
        run.rawTail = whole;
        run.rawWhole = true;
        ProgramEnd end = runProgram(bareLauncher(), run);
        EXPECT_EQ(end.code, 0u);
        EXPECT_EQ(end.err, "");
        EXPECT_EQ(linesWith(end.out, "arg "), argLines(childArgs({})));
    }
}

TEST(LaunchWindows, FullExitCodesPassThrough) {
    for (std::uint32_t code : {0xC0000005u, 0x80000000u, 0xFFFFFFFFu, 0xC000013Au}) {
        SCOPED_TRACE(code);
        ProgramEnd end = runProgram(bareLauncher(), launchOf({"--quiet", "--exit=" + std::to_string(code)}));
        EXPECT_EQ(end.code, code);
        EXPECT_EQ(end.out, "");
        EXPECT_EQ(end.err, "");
    }
}

TEST(LaunchWindows, ExecutablePathReplacesTheVariableInAnyCase) {
    ProgramEnd end = runProgram(bareLauncher(), launchOf({"--env=WEXIL_EXECUTABLE"}, {{"wexil_Executable", "C:\\old.exe"}}));
    EXPECT_EQ(end.code, 0u);
    EXPECT_EQ(linesWith(end.out, "env "), envLines({"WEXIL_EXECUTABLE=" + bareLauncher()}));
}

TEST(LaunchWindows, SystemRootReachesTheChildOnce) {
    std::string own = getEnv("SYSTEMROOT").value_or("");
    ProgramEnd end = runProgram(bareLauncher(), launchOf({"--env=SYSTEMROOT"}, {{"SystemRoot", std::nullopt}}));
    EXPECT_EQ(end.code, 0u);
    auto lines = linesWith(end.out, "env ");
    ASSERT_EQ(lines.size(), 1u) << end.out;
    EXPECT_TRUE(lines[0] == "env " + quote("SYSTEMROOT=" + own) || lines[0] == "env " + quote("SystemRoot=" + own))
        << lines[0];
}

TEST(LaunchWindows, NotAProgramGivesTheGenericStartMessage) {
    TempDir dir;
    std::string node = dir / "node.exe";
    writeFile(node, "not a program\n");
    ProgramRun run = launchOf({});
    run.env = {{"WEXIL_TEST_RUNTIME", node}};
    ProgramEnd end = runProgram(bareLauncher(), run);
    EXPECT_EQ(end.code, 1u);
    EXPECT_EQ(end.err, "failed to start node: " + node + ": " + systemError(193).message() + "\n");
}

struct ConsoleEventCase {
    const char* name;
    int event;  // the number kernelbase!CtrlRoutine takes
};

// Each event goes to the launcher alone, as the system delivers it: a
// thread of the launcher runs its handlers inside the control routine. The
// launcher takes it and goes on waiting, then ends with the child's code
// once the child has ended; close, logoff and shutdown used to leave it
// hanging for good, since their handler never returns.
TEST(LaunchWindows, ConsoleEventsLeaveTheChildsExitCode) {
    const ConsoleEventCase cases[] = {
        {"Ctrl-Break", CTRL_BREAK_EVENT},
        {"close", CTRL_CLOSE_EVENT},
        {"logoff", CTRL_LOGOFF_EVENT},
        {"shutdown", CTRL_SHUTDOWN_EVENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartedProgram launcher =
            startProgram(bareLauncher(), launchOf({"--quiet", "--out=ready", "--sleep=1500", "--exit=0x2A0000C7"}));
        ASSERT_TRUE(launcher.ok());
        // The launcher registers before it starts the child.
        ASSERT_TRUE(launcher.waitForOutput("ready"));
        ProgramRun deliver;
        deliver.args = {std::to_string(launcher.pid()), std::to_string(c.event)};
        ProgramEnd delivered = runProgram(helperPath("ctrl_event"), deliver);
        ASSERT_EQ(delivered.code, 0u) << delivered.err;

        // Ends soon after the child does (1.5 s), not whenever the system
        // gets round to killing it.
        HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(launcher.pid()));
        ASSERT_NE(process, nullptr);
        DWORD waited = WaitForSingleObject(process, 10000);
        CloseHandle(process);
        if (waited != WAIT_OBJECT_0) {
            ADD_FAILURE() << "the launcher still runs 10 s after the event";
            continue;  // the harness ends it
        }
        ProgramEnd end = launcher.wait();
        EXPECT_EQ(end.code, 0x2A0000C7u);
        EXPECT_EQ(end.out, "ready\n");
        EXPECT_EQ(end.err, "");
    }
}

struct ConsoleCase {
    const char* name;
    std::uint32_t creationFlags;  // how the test starts the launcher
    std::optional<int> showWindow;
    std::vector<std::string> want;  // what the child reports
};

// A launcher started without a console (detached, or as a service) starts
// its child without one too: no console, so no window (the system would
// otherwise give the child a new console of its own). One in a console
// shares it with the child. A show-window request goes on to the child.
TEST(LaunchWindows, ChildHasAConsoleOnlyWhenTheLauncherHasOne) {
    const ConsoleCase cases[] = {
        {"detached", DETACHED_PROCESS, std::nullopt, {"console 0", "show default"}},
        {"detached, minimised", DETACHED_PROCESS, SW_SHOWMINNOACTIVE, {"console 0", "show 7"}},
        // 2: the launcher and the child, in one console.
        {"new console", CREATE_NEW_CONSOLE, std::nullopt, {"console 2", "show default"}},
        {"new console, minimised", CREATE_NEW_CONSOLE, SW_SHOWMINNOACTIVE, {"console 2", "show 7"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun run = launchOf({"--quiet", "--console"});
        run.creationFlags = c.creationFlags;
        run.showWindow = c.showWindow;
        ProgramEnd end = runProgram(bareLauncher(), run);
        EXPECT_EQ(end.code, 0u);
        EXPECT_EQ(end.err, "");
        std::vector<std::string> got = linesWith(end.out, "console ");
        for (auto& l : linesWith(end.out, "show ")) got.push_back(l);
        EXPECT_EQ(got, c.want) << end.out;
    }
}

// While the child runs, the packed launcher has its main thread only: a
// thread of its own would end as the launcher ends, and under Wine 8 one
// ending by itself while the process ends kills the launcher by SIGSEGV
// after the child's work is done, now and then. The first launch
// builds the cache entries, the second finds them; each has its helper
// threads, which must be gone by then.
TEST(LaunchWindows, LauncherHasOnlyItsMainThreadWhileTheChildRuns) {
    TempDir cache;
    for (const char* launch : {"first", "second"}) {
        SCOPED_TRACE(launch);
        ProgramRun run;
        run.env = {{"WEXIL_RUNTIME_CACHE_DIR", cache.path()}};
        ProgramEnd end = runProgram(helperPath("threads_launcher"), run);
        EXPECT_EQ(end.code, 0u);
        EXPECT_EQ(end.err, "");
        EXPECT_EQ(end.out, "parent threads 1\n");
    }
}

}  // namespace
}  // namespace wexil::test
