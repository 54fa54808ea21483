#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs.h"
#include "platform/links.h"
#include "support/support.h"

namespace wexil {
namespace {

TEST(Stat, PosixTypesMapToModeFlags) {
    test::tempDir dir;
    std::string why;
    ASSERT_TRUE(test::makeFifo(dir / "fifo", why)) << why;
    auto fifo = lstatPath(dir / "fifo");
    ASSERT_TRUE(fifo);
    EXPECT_EQ(fifo->mode & modeTypeMask, modeNamedPipe);
    EXPECT_EQ(fifo->mode & modePermMask, 0600u);

    auto null = statPath("/dev/null");
    ASSERT_TRUE(null);
    EXPECT_EQ(null->mode & modeTypeMask, modeDevice | modeCharDevice);

    ASSERT_EQ(::symlink("nowhere", (dir / "dangling").c_str()), 0);
    auto l = lstatPath(dir / "dangling");
    ASSERT_TRUE(l);
    EXPECT_EQ(l->mode & modeTypeMask, modeSymlink);
    EXPECT_TRUE(statPath(dir / "dangling").error().is_not_found());
}

TEST(CreateExclusive, PermissionAtCreationAndNotInherited) {
    test::tempDir dir;
    auto f = createExclusive(dir / "f", 0700);
    ASSERT_TRUE(f);
    // The permission given, not the default 0666: group and others get
    // nothing whatever the umask.
    EXPECT_EQ(f->stat()->mode & 0077u, 0u);
    EXPECT_EQ(::fcntl(static_cast<int>(f->native()), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
}

TEST(SetMode, ExactBits) {
    test::tempDir dir;
    test::writeFile(dir / "f", "");
    for (std::uint32_t perm : {0700u, 0600u, 0444u, 0755u}) {
        ASSERT_TRUE(setMode(dir / "f", perm));
        EXPECT_EQ(lstatPath(dir / "f")->mode & modePermMask, perm);
    }
}

TEST(RemoveAll, UnreadableSubdirectoryIsAnErrorNotASilentSuccess) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every directory; needs an unprivileged user";
    test::tempDir dir;
    ASSERT_TRUE(makeDirAll(joinPath({dir.path(), "t", "locked"}), 0700));
    test::writeFile(joinPath({dir.path(), "t", "locked", "f"}), "");
    ASSERT_EQ(::chmod(joinPath({dir.path(), "t", "locked"}).c_str(), 0), 0);
    auto r = removeAll(dir / "t");
    ::chmod(joinPath({dir.path(), "t", "locked"}).c_str(), 0700);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_permission());
}

}  // namespace
}  // namespace wexil
