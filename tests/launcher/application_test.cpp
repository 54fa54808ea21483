// The one line for a launcher whose application cannot be read: none
// carried, the image unreadable, or a payload that is damaged.
#include "launcher/application.h"

#include <gtest/gtest.h>

#include "platform/image.h"

namespace wexil {
namespace {

TEST(ApplicationManifest, SaysWhetherThePayloadIsMissingDamagedOrUnreadable) {
    const Error noProc =
        wrapf("%w; /proc is not mounted here", {},
              pathError("open", "/proc/self/exe", Error::system("No such file or directory", 2, Condition::notFound)));
    struct FailureCase {
        const char* what;
        Error error;
        std::string message;
    };
    const FailureCase cases[] = {
        {"no payload", errNoPayload, "this launcher carries no application; make one with: npx wexil pack --help"},
        {"a system call failed", noProc,
         "this launcher cannot read its own executable: open /proc/self/exe: No such file or directory; /proc is not "
         "mounted here"},
        {"a bad trailer", errorf("the payload offset 3 is not a multiple of 4096"),
         "this launcher carries no application (damaged payload: the payload offset 3 is not a multiple of 4096); "
         "make one with: npx wexil pack --help"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto m = applicationManifest(std::unexpected(c.error), ownTarget());
        ASSERT_FALSE(m);
        EXPECT_EQ(m.error().message(), c.message);
    }
}

}  // namespace
}  // namespace wexil
