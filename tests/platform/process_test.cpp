// The process layer on both targets.
#include "platform/process.h"

#include <gtest/gtest.h>

#include "support/support.h"

namespace wexil {
namespace {

TEST(StartChild, RefusesANulInsideAnArgument) {
    std::string fake = test::helperPath("fake_runtime");
    auto child = startChild({fake, {fake, std::string("a\0b", 3)}, {}});
    ASSERT_FALSE(child);
    EXPECT_TRUE(child.error().has(Condition::invalidArgument));
}

}  // namespace
}  // namespace wexil
