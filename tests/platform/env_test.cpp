/*
 * Checks the environment and program path of the running test process itself. Nothing is set up
 * here, so the checks compare the two ways of reading the environment with each other instead of
 * with fixed values.
 */
#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/fs.h"
#include "support/support.h"

namespace wexil {
namespace {

TEST(Env, ListAndLookupAgree) {
    auto list = environmentList();
    ASSERT_FALSE(list.empty());
    int checked = 0;
    for (const auto& entry : list) {
        // Windows keeps per-drive directories as "=C:=C:\..." entries, which
        // are no variables that can be looked up by name.
        auto eq = entry.find('=', 1);
        ASSERT_NE(eq, std::string::npos) << entry;
        if (entry[0] == '=') continue;
        SCOPED_TRACE(entry);
        auto value = getEnv(entry.substr(0, eq));
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(*value, entry.substr(eq + 1));
        ++checked;
    }
    // Guards against a loop that skipped every entry and so proved nothing.
    EXPECT_GT(checked, 0);
    EXPECT_FALSE(getEnv("WEXIL_SURELY_UNSET_4c1f0e").has_value());
    // The explicit length keeps the embedded NUL in the name. A lookup that cut the name there
    // would find PATH.
    EXPECT_FALSE(getEnv(std::string("PATH\0X", 6)).has_value());
}

TEST(Env, SelfPathIsThisTestProgram) {
    auto self = selfPath();
    ASSERT_TRUE(self) << self.error().message();
    EXPECT_TRUE(isAbsolutePath(*self)) << *self;
    const std::string name = std::string("wexil_tests") + WEXIL_EXE_SUFFIX;
    ASSERT_GE(self->size(), name.size());
    EXPECT_EQ(self->substr(self->size() - name.size()), name);
    auto st = lstatPath(*self);
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_TRUE(st->isRegular());
}

}  // namespace
}  // namespace wexil
