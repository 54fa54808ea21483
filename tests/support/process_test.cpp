// The test process harness itself: a start that fails says why, and kill()
// ends a running program.
#include "support/process.h"

#include <gtest/gtest.h>

namespace wexil::test {
namespace {

TEST(StartProgram, MissingProgramFailsWithTheSystemsReason) {
    TempDir dir;
    const std::string missing = dir / ("missing" WEXIL_EXE_SUFFIX);
    StartedProgram p = startProgram(missing, {});
    ::testing::AssertionResult started = p.ok();
    ASSERT_FALSE(started);
    ASSERT_TRUE(p.error().has_value());
    EXPECT_TRUE(p.error()->isNotFound()) << p.error()->message();
    EXPECT_TRUE(p.error()->message().starts_with("start " + missing + ": ")) << p.error()->message();
    // An assertion on ok() shows the same reason.
    EXPECT_EQ(started.message(), p.error()->message());
    ProgramEnd end = p.wait();
    EXPECT_EQ(end.out, "");
}

TEST(StartProgram, KillEndsARunningProgram) {
    ProgramRun run;
    run.args = {"--quiet", "--out=ready", "--sleep=60000", "--exit=0"};
    StartedProgram p = startProgram(helperPath("fake_runtime"), run);
    ASSERT_TRUE(p.ok());
    ASSERT_TRUE(p.waitForOutput("ready"));
    p.kill();
    ProgramEnd end = p.wait();
#ifdef _WIN32
    EXPECT_EQ(end.code, 1u);  // TerminateProcess's code
#else
    EXPECT_TRUE(end.signalled);
    EXPECT_EQ(end.signal, 9);  // SIGKILL
#endif
}

}  // namespace
}  // namespace wexil::test
