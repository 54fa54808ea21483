// A copy of the prebuilt launcher carrying an app tree, run end to end on
// the fake runtime: the runtime runs appEntry inside the verified tree, with
// the options, the arguments and the exit code as for a single bundle.
#include <gtest/gtest.h>

#include "cache/internal.h"
#include "manifest/payload_format.h"
#include "launcher/fence.h"
#include "support/launch.h"
#include "support/prebuilt.h"
#include "support/tree_payload.h"
#include "support/unpack_fixture.h"

namespace wexil::test {
namespace {

TEST(TreeLauncher, RunsTheEntryInsideTheVerifiedTree) {
    const std::vector<TreeFile> files = {{"dist/cli.js", "import './lib/run.js';\n"},
                                         {"dist/lib/run.js", "export {};\n"},
                                         {"node_modules/dep/index.js", std::string(100000, 'd')},
                                         {"package.json", "{\"type\":\"module\"}"}};
    const std::string runtime = readFile(fakeRuntime());
    ASSERT_FALSE(runtime.empty());
    const std::string payload = treePayload(runtime, files, "dist/cli.js", {"--tree-flag"});
    auto m = readPayload(asPayloadBytes(payload), ownTarget());
    ASSERT_TRUE(m) << m.error().message();

    TempDir dir, cache;
    const std::string launcher = dir / ("app" + std::string(WEXIL_EXE_SUFFIX));
    ASSERT_TRUE(withPayload(prebuiltLauncher, launcher, payload));
    ProgramRun run;
    run.args = {"a b", "--exit=7"};
    run.env = {{"WEXIL_RUNTIME_CACHE_DIR", cache.path()}};

    const std::string tree = joinPath({cache.path(), "bundle-v1", bundleKey(*m)});
    const std::string entry = tree + pathSeparator + "dist" + pathSeparator + "cli.js";
    for (const char* launch : {"cold", "warm"}) {
        SCOPED_TRACE(launch);
        ProgramEnd end = runProgram(launcher, run);
        EXPECT_EQ(end.code, 7u);
        EXPECT_EQ(end.err, "");
        auto args = linesWith(end.out, "arg ");
        ASSERT_EQ(args.size(), 7u) << end.out;
        EXPECT_EQ(args[1], "arg 1 " + quote("--require"));
        EXPECT_EQ(args[2], "arg 2 " + quote(joinPath({cache.path(), "bundle-v1", fenceFileName()})));
        EXPECT_EQ(args[3], "arg 3 " + quote("--tree-flag"));
        EXPECT_EQ(args[4], "arg 4 " + quote(entry));
        EXPECT_EQ(args[5], "arg 5 " + quote("a b"));
        EXPECT_EQ(args[6], "arg 6 " + quote("--exit=7"));
    }
    // The tree beside the entry is the app's, whole.
    EXPECT_EQ(names(tree), (std::vector<std::string>{"dist", "node_modules", "package.json"}));
    for (const TreeFile& f : files) {
        const std::string path = joinPath({tree, f.path});
        EXPECT_TRUE(readFile(path) == f.content) << path;
    }
}

}  // namespace
}  // namespace wexil::test
