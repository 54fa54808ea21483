// A launcher carrying a runtime library: the runtime finds it in the
// entry's "lib" directory through LD_LIBRARY_PATH.
#include <gtest/gtest.h>

#include "cache/fixture.h"
#include "platform/process.h"

namespace wexil {
namespace {

TEST(LauncherLibraries, RuntimeLoadsItsLibraryFromTheEntry) {
    const std::string launcher = test::helperPath("cache_lib_launcher");
    if (!test::exists(launcher)) GTEST_SKIP() << "cache_lib_launcher was not built (needs the packer)";
    test::tempDir tmp;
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

}  // namespace
}  // namespace wexil
