#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/lock.h"
#include "support/support.h"

namespace wexil {
namespace {

TEST(SafetyChecks, DevicesAreRefusedByTheHandleTest) {
    // Not a link and not a directory: only the type of the opened handle
    // tells a character device from a file.
    auto r = openRegularFile("/dev/null");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "not a regular file /dev/null");
    auto l = openLockFile("/dev/null");
    ASSERT_FALSE(l);
    EXPECT_EQ(l.error().message(), "unsafe cache lock file /dev/null");
}

TEST(FileLock, CreatedWithOwnerOnlyPermissionAndNotInherited) {
    test::tempDir dir;
    auto lock = acquireFileLock(dir / "k.lock", false);
    ASSERT_TRUE(lock) << lock.error().message();
    struct stat st {};
    ASSERT_EQ(::stat((dir / "k.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    int fd = static_cast<int>(lock->file().native());
    EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    // The descriptor was opened non-blocking only for the open itself.
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
}

}  // namespace
}  // namespace wexil
