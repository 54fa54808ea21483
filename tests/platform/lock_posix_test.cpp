#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/lock.h"
#include "platform/safe_open.h"
#include "support/process.h"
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

// Opening a device can act on it (a tape rewinds, a terminal becomes the
// controlling one), so a file that is not regular is refused from its type
// alone, never opened. inotify sees every open of the node.
TEST(SafetyChecks, FilesThatAreNotRegularAreNeverOpened) {
    test::TempDir dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, fifo.c_str(), IN_OPEN), 0);

    auto r = openRegularFile(fifo);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "not a regular file " + fifo);
    alignas(inotify_event) char events[4096];
    ssize_t n = ::read(watch, events, sizeof events);
    EXPECT_EQ(n, -1) << "the FIFO was opened";
    EXPECT_EQ(errno, EAGAIN);

    // The watch does see an open: the check above can fail.
    int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_GT(::read(watch, events, sizeof events), 0);
    ::close(watch);
}

TEST(FileLock, CreatedWithOwnerOnlyPermissionAndNotInherited) {
    test::TempDir dir;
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

// Whether some process waits, blocked, for a lock on the file with inode
// `ino`: /proc/locks lists a blocked request as "N: -> <kind> ... MAJ:MIN:INODE".
bool someoneWaitsOn(ino_t ino) {
    std::ifstream locks("/proc/locks");
    const std::string suffix = ":" + std::to_string(ino) + " ";
    for (std::string line; std::getline(locks, line);) {
        if (line.find(" -> ") != std::string::npos && line.find(suffix) != std::string::npos) return true;
    }
    return false;
}

TEST(FileLock, WaiterOnADeletedLockFileWaitsForTheFileNowAtThePath) {
    // A waits on the lock file; the file is deleted; B creates and locks a
    // new one at the path. When the first holder lets go, A's lock on the
    // deleted file excludes nobody: A must go on to wait for B.
    test::TempDir dir;
    const std::string path = dir / "k.lock";
    test::StartedProgram first =
        test::startProgram(test::helperPath("lock_holder"), {.args = {path, dir / "first-release", dir / "first-releasing"}});
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(first.waitForOutput("held"));

    std::atomic<bool> done{false};
    bool secondReleasingAtReturn = false;
    std::string error;
    std::thread waiter([&] {
        auto lock = acquireFileLock(path, true);
        secondReleasingAtReturn = static_cast<bool>(lstatPath(dir / "second-releasing"));
        if (!lock) error = lock.error().message();
        done = true;
    });
    // Only once the waiter is blocked on the first file's lock may the file
    // go: earlier, the waiter's own checks after opening would see it gone.
    struct stat held {};
    ASSERT_EQ(::lstat(path.c_str(), &held), 0);
    for (int i = 0; i < 2000 && !someoneWaitsOn(held.st_ino); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(someoneWaitsOn(held.st_ino)) << "the waiter never blocked on the lock";

    ASSERT_TRUE(removeFile(path));
    test::StartedProgram second =
        test::startProgram(test::helperPath("lock_holder"), {.args = {path, dir / "second-release", dir / "second-releasing"}});
    ASSERT_TRUE(second.ok());
    ASSERT_TRUE(second.waitForOutput("held"));

    test::writeFile(dir / "first-release", "");
    EXPECT_TRUE(first.waitForOutput("released"));
    // Time for a waiter wrongly granted the deleted file's lock to return.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(done.load()) << "the waiter took the deleted file's lock while the new file was held";
    test::writeFile(dir / "second-release", "");
    waiter.join();
    EXPECT_EQ(error, "");
    EXPECT_TRUE(secondReleasingAtReturn);
    test::ProgramEnd firstEnd = first.wait(), secondEnd = second.wait();
    EXPECT_EQ(test::linesWith(firstEnd.out, ""), (std::vector<std::string>{"held", "released"}));
    EXPECT_EQ(test::linesWith(secondEnd.out, ""), (std::vector<std::string>{"held", "released"}));
    EXPECT_EQ(firstEnd.code, 0u);
    EXPECT_EQ(secondEnd.code, 0u);
}

}  // namespace
}  // namespace wexil
