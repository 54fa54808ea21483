// Windows-only launch behaviour: the launcher's own command line read with
// its own rules, full 32-bit exit codes seen from a Windows parent (this
// test program), environment names in any letter case, and SYSTEMROOT.
#include <gtest/gtest.h>

#include "platform/cmdline.h"
#include "platform/env.h"
#include "spine/launch.h"

namespace wexil::test {
namespace {

struct rawCase {
    const char* tail;  // the launcher's command line after its program name
    std::vector<std::string> user;
};

TEST(launchWindows, launcherCommandLineIsSplitByItsOwnRules) {
    const rawCase cases[] = {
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
        programRun run = launchOf({});
        run.rawTail = c.tail;
        programEnd end = runProgram(spineLauncher(), run);
        EXPECT_EQ(end.code, 0u);
        // The fake runtime reads its arguments with the system's parser.
        EXPECT_EQ(linesWith(end.out, "arg "), argLines(childArgs(c.user)));
    }
}

TEST(launchWindows, childCommandLineIsEncodedExactly) {
    programRun run = launchOf({});
    run.rawTail = R"("" "a b" a\"b "t r\\" x\y)";
    programEnd end = runProgram(spineLauncher(), run);
    EXPECT_EQ(linesWith(end.out, "raw "),
              std::vector<std::string>{"raw " + quote(fakeRuntime() + R"( bundle.js "" "a b" a\"b "t r\\" x\y)")});
}

TEST(launchWindows, blankOrEmptyCommandLineRunsWithoutUserArguments) {
    for (const char* whole : {"   ", " \t ", ""}) {
        SCOPED_TRACE(std::string("[") + whole + "]");
        programRun run = launchOf({});
        run.rawTail = whole;
        run.rawWhole = true;
        programEnd end = runProgram(spineLauncher(), run);
        EXPECT_EQ(end.code, 0u);
        EXPECT_EQ(end.err, "");
        EXPECT_EQ(linesWith(end.out, "arg "), argLines(childArgs({})));
    }
}

TEST(launchWindows, fullExitCodesPassThrough) {
    for (std::uint32_t code : {0xC0000005u, 0x80000000u, 0xFFFFFFFFu, 0xC000013Au}) {
        SCOPED_TRACE(code);
        programEnd end = runProgram(spineLauncher(), launchOf({"--quiet", "--exit=" + std::to_string(code)}));
        EXPECT_EQ(end.code, code);
        EXPECT_EQ(end.out, "");
        EXPECT_EQ(end.err, "");
    }
}

TEST(launchWindows, executablePathReplacesTheVariableInAnyCase) {
    programEnd end = runProgram(spineLauncher(), launchOf({"--env=WEXIL_EXECUTABLE"}, {{"wexil_Executable", "C:\\old.exe"}}));
    EXPECT_EQ(end.code, 0u);
    EXPECT_EQ(linesWith(end.out, "env "), envLines({"WEXIL_EXECUTABLE=" + spineLauncher()}));
}

TEST(launchWindows, systemRootReachesTheChildOnce) {
    std::string own = getEnv("SYSTEMROOT").value_or("");
    programEnd end = runProgram(spineLauncher(), launchOf({"--env=SYSTEMROOT"}, {{"SystemRoot", std::nullopt}}));
    EXPECT_EQ(end.code, 0u);
    auto lines = linesWith(end.out, "env ");
    ASSERT_EQ(lines.size(), 1u) << end.out;
    EXPECT_TRUE(lines[0] == "env " + quote("SYSTEMROOT=" + own) || lines[0] == "env " + quote("SystemRoot=" + own))
        << lines[0];
}

TEST(launchWindows, notAProgramGivesTheGenericStartMessage) {
    tempDir dir;
    std::string node = dir / "node.exe";
    writeFile(node, "not a program\n");
    programRun run = launchOf({});
    run.env = {{"WEXIL_TEST_RUNTIME", node}};
    programEnd end = runProgram(spineLauncher(), run);
    EXPECT_EQ(end.code, 1u);
    EXPECT_EQ(end.err, "failed to start node: " + node + ": " + systemError(193).message() + "\n");
}

}  // namespace
}  // namespace wexil::test
