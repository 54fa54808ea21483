// A real packed launcher (main, run, the embedded archives and the cache)
// running the fake runtime.
#include <gtest/gtest.h>

#include "launcher/fence.h"
#include "support/launch.h"
#include "platform/fs.h"

namespace wexil::test {
namespace {

ProgramRun packedRun(const TempDir& cache, std::vector<std::string> args) {
    ProgramRun run;
    run.args = std::move(args);
    run.env = {{"WEXIL_RUNTIME_CACHE_DIR", cache.path()}};
    return run;
}

TEST(PackedLauncher, RunsTheCachedRuntimeWithOptionsBundleAndArguments) {
    TempDir cache;
    std::string launcher = helperPath("packed_launcher");
    ProgramEnd end = runProgram(launcher, packedRun(cache, {"a b", "", "--env=WEXIL_EXECUTABLE", "--exit=3"}));
    EXPECT_EQ(end.code, 3u);
    EXPECT_EQ(end.err, "");
    auto args = linesWith(end.out, "arg ");
    ASSERT_EQ(args.size(), 9u) << end.out;
    // The runtime and the bundle come from the cache under our root.
    std::string root = quote(cache.path());
    root.pop_back();  // the closing quote
    std::string bundleName = quote(std::string(1, pathSeparator) + "bundle.js");
    bundleName.erase(0, 1);  // the opening quote
    EXPECT_TRUE(args[0].starts_with("arg 0 " + root)) << args[0];
    // The fence first, then the payload's runtime option, the bundle and
    // the user's arguments.
    EXPECT_EQ(args[1], "arg 1 " + quote("--require"));
    EXPECT_EQ(args[2], "arg 2 " + quote(joinPath({cache.path(), "bundle-v1", fenceFileName()})));
    EXPECT_EQ(args[3], "arg 3 " + quote("--packed-flag=1"));
    EXPECT_TRUE(args[4].starts_with("arg 4 " + root) && args[4].ends_with(bundleName)) << args[4];
    EXPECT_EQ(std::vector<std::string>(args.begin() + 5, args.end()),
              (std::vector<std::string>{"arg 5 " + quote("a b"), "arg 6 " + quote(""),
                                        "arg 7 " + quote("--env=WEXIL_EXECUTABLE"), "arg 8 " + quote("--exit=3")}));
    EXPECT_EQ(linesWith(end.out, "env "), envLines({"WEXIL_EXECUTABLE=" + launcher}));

    // A second launch finds the verified entries and runs the same paths.
    ProgramEnd again = runProgram(launcher, packedRun(cache, {"--exit=0"}));
    EXPECT_EQ(again.code, 0u);
    EXPECT_EQ(linesWith(again.out, "arg 0 "), std::vector<std::string>{args[0]});
}

TEST(PackedLauncher, FailureBeforeTheChildIsOneLineAndExitCode1) {
    ProgramRun run;
    run.env = {{"WEXIL_RUNTIME_CACHE_DIR", "relative/cache"}};
    ProgramEnd end = runProgram(helperPath("packed_launcher"), run);
    EXPECT_EQ(end.code, 1u);
    EXPECT_EQ(end.out, "");
    EXPECT_EQ(end.err, "WEXIL_RUNTIME_CACHE_DIR must be an absolute path\n");
}

TEST(PackedLauncher, RebuildWarningIsOneUtf8LineOnStandardError) {
    TempDir base;
    // Non-ASCII text in the cache path: a code-page conversion or a text-mode
    // C stream would change the bytes of the warning, or its line ending.
    const std::string root = base / "cach\xc3\xa9-\xe6\x97\xa5\xe6\x9c\xac";
    ProgramRun run;
    run.args = {"--exit=0"};
    run.env = {{"WEXIL_RUNTIME_CACHE_DIR", root}};
    const std::string launcher = helperPath("packed_launcher");
    ProgramEnd first = runProgram(launcher, run);
    ASSERT_EQ(first.code, 0u) << first.err;
    ASSERT_EQ(first.err, "");

    // One file too many in the runtime entry: it fails verification, stays,
    // and a recovery entry is built beside it.
    const std::string domain = joinPath({root, "runtime-v1"});
    auto before = listDir(domain);
    ASSERT_TRUE(before) << before.error().message();
    ASSERT_EQ(before->size(), 2u) << ::testing::PrintToString(*before);  // the entry and its lock file
    const std::string entry = joinPath({domain, (*before)[0]});
    auto extra = createExclusive(joinPath({entry, "extra"}), 0600);  // a UTF-8 path on both targets
    ASSERT_TRUE(extra) << extra.error().message();
    ASSERT_TRUE(extra->close());

    ProgramEnd second = runProgram(launcher, run);
    EXPECT_EQ(second.code, 0u);
    auto after = listDir(domain);
    ASSERT_TRUE(after) << after.error().message();
    ASSERT_EQ(after->size(), 3u) << ::testing::PrintToString(*after);
    const std::string recovery = joinPath({domain, (*after)[2]});
    EXPECT_EQ((*after)[2].substr(0, (*before)[0].size() + 11), (*before)[0] + ".recovered-");
    const std::string damage = "security warning: cache entry " + entry + " has an unexpected file set; refusing to execute";
    EXPECT_EQ(second.err, "security warning: cached runtime failed validation (" + damage +
                              "); rebuilding from embedded assets into " + recovery + "\n");
}

}  // namespace
}  // namespace wexil::test
