// The launch after the cache, end to end: the bare_launcher helper runs
// the real launch code on the fake runtime, started as real processes.
#include <gtest/gtest.h>

#include "launcher/launch.h"
#include "platform/error.h"
#include "platform/process.h"
#include "support/launch.h"
#include "support/support.h"

namespace wexil::test {
namespace {


TEST(Launch, AwkwardArgumentsReachTheChildUnchanged) {
    ProgramEnd end = runProgram(bareLauncher(), launchOf(awkwardArguments));
    EXPECT_EQ(end.code, 0u);
    EXPECT_EQ(end.err, "");
    EXPECT_EQ(linesWith(end.out, "arg "), argLines(childArgs(awkwardArguments)));
}

TEST(Launch, RuntimeOptionsComeBeforeTheBundle) {
    ProgramEnd end = runProgram(bareLauncher(), launchOf({"user 1", "--exit=0"}, {{"WEXIL_TEST_FLAGS", "--no-warnings,--max-old-space-size=64"},
                                                                                    {"WEXIL_TEST_BUNDLE", "/b dir/app.js"}}));
    EXPECT_EQ(linesWith(end.out, "arg "),
              argLines({fakeRuntime(), "--no-warnings", "--max-old-space-size=64", "/b dir/app.js", "user 1", "--exit=0"}));
}

TEST(Launch, WithoutUserArgumentsTheChildGetsTheBundleOnly) {
    ProgramEnd end = runProgram(bareLauncher(), launchOf({}));
    EXPECT_EQ(end.code, 0u);
    EXPECT_EQ(linesWith(end.out, "arg "), argLines(childArgs({})));
}

TEST(Launch, LibraryPathJoinsLibDirAndInheritedValue) {
    const std::string sep(1, pathListSeparator);
    struct LibCase {
        const char* what;
        std::string libDir;
        std::optional<std::string> inherited;
        std::vector<std::string> want;
    };
    const LibCase cases[] = {
        {"no lib dir, inherited", "", "/inh", {"LD_LIBRARY_PATH=/inh"}},
        {"no lib dir, none inherited", "", std::nullopt, {}},
        {"lib dir, none inherited", "/lib dir", std::nullopt, {"LD_LIBRARY_PATH=/lib dir"}},
        {"lib dir, empty inherited", "/lib dir", "", {"LD_LIBRARY_PATH=/lib dir"}},
        {"lib dir, inherited", "/lib dir", "/inh:/x", {"LD_LIBRARY_PATH=/lib dir" + sep + "/inh:/x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<EnvChange> env{{"LD_LIBRARY_PATH", c.inherited}};
        if (!c.libDir.empty()) env.push_back({"WEXIL_TEST_LIBDIR", c.libDir});
        ProgramEnd end = runProgram(bareLauncher(), launchOf({"--env=LD_LIBRARY_PATH"}, env));
        EXPECT_EQ(end.code, 0u);
        EXPECT_EQ(linesWith(end.out, "env "), envLines(c.want));
    }
}

TEST(Launch, ExitCodeOfTheChildIsTheLaunchersAndNothingIsPrinted) {
    for (std::uint32_t code : {0u, 3u, 255u}) {
        SCOPED_TRACE(code);
        ProgramEnd end = runProgram(bareLauncher(), launchOf({"--quiet", "--exit=" + std::to_string(code)}));
        EXPECT_FALSE(end.signalled);
        EXPECT_EQ(end.code, code);
        EXPECT_EQ(end.out, "");
        EXPECT_EQ(end.err, "");
    }
}

TEST(Launch, ChildWritesStraightToTheLaunchersHandlesInOrder) {
    ProgramRun run = launchOf({"--quiet", "--out=one", "--err=two", "--out=three", "--err=four"});
    run.mergeOutput = true;
    ProgramEnd end = runProgram(bareLauncher(), run);
    EXPECT_EQ(end.code, 0u);
    EXPECT_EQ(end.out, "one\ntwo\nthree\nfour\n");
}

TEST(Launch, MissingRuntimeGivesTheStartMessageAndExitCode1) {
    TempDir dir;
    std::string missing = dir / "node-missing";
    ProgramRun run = launchOf({});
    run.env = {{"WEXIL_TEST_RUNTIME", missing}};
    ProgramEnd end = runProgram(bareLauncher(), run);
    EXPECT_EQ(end.code, 1u);
    EXPECT_EQ(end.out, "");
    EXPECT_EQ(end.err, "failed to start node: " + missing + ": " + systemError(2).message() + "\n");
}

// The same failure driven in-process: the error keeps the system's
// not-found condition through the wrapping.
TEST(LaunchChild, StartFailureKeepsTheCondition) {
    TempDir dir;
    std::string missing = dir / "node-missing";
    RunResult r = launchChild(missing, "", "bundle.js", {}, {"self"});
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.status.code, 1);
    EXPECT_EQ(r.status.signal, 0);
    EXPECT_TRUE(r.error->isNotFound());
    EXPECT_EQ(r.error->message(), "failed to start node: " + missing + ": " + systemError(2).message());
}

TEST(LaunchChild, ReturnsTheChildsExitCode) {
    RunResult r = launchChild(fakeRuntime(), "", "bundle.js", {}, {"self", "--quiet", "--exit=7"});
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.status.code, 7);
    EXPECT_EQ(r.status.signal, 0);
}

}  // namespace
}  // namespace wexil::test
