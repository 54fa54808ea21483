// The Windows process layer: exit codes of all 32 bits, and notification
// delivery, which Windows does not support.
#include "platform/process.h"

#include <gtest/gtest.h>

#include "support/support.h"

namespace wexil {
namespace {

TEST(WaitChild, ReportsAll32BitsOfTheExitCode) {
    std::string fake = test::helperPath("fake_runtime");
    for (std::uint32_t code : {0u, 3u, 0xC0000005u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(code);
        auto child = startChild({fake, {fake, "--quiet", "--exit=" + std::to_string(code)}, {}});
        ASSERT_TRUE(child) << child.error().message();
        auto ending = waitChild(*child);
        ASSERT_TRUE(ending);
        EXPECT_EQ(ending->how, ChildExit::Kind::exited);
        EXPECT_EQ(ending->code, code);
    }
}

TEST(DeliverNotification, IsNotSupported) {
    std::string fake = test::helperPath("fake_runtime");
    auto child = startChild({fake, {fake, "--quiet"}, {}});
    ASSERT_TRUE(child);
    auto delivered = deliverNotification(*child, Notification::interrupt);
    ASSERT_FALSE(delivered);
    EXPECT_EQ(delivered.error().message(), "not supported by windows");
    ASSERT_TRUE(waitChild(*child));
}

}  // namespace
}  // namespace wexil
