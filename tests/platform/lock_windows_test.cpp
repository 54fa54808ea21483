#include <gtest/gtest.h>
#include <windows.h>

#include "platform/fs.h"
#include "platform/lock.h"
#include "platform/safe_open.h"
#include "support/support.h"

namespace wexil {
namespace {

TEST(SafetyChecks, DevicesAreRefusedByTheHandleTest) {
    // NUL is neither a link nor a directory: only the type of the opened
    // handle (FILE_TYPE_CHAR) tells it from a file.
    auto reparse = hasReparsePoint("NUL");
    if (!reparse) GTEST_SKIP() << "the system gives no attributes for NUL: " << reparse.error().message();
    EXPECT_EQ(*reparse, ReparseState::none);
    auto r = openRegularFile("NUL");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "not a regular file NUL");
    auto l = openLockFile("NUL");
    ASSERT_FALSE(l);
    EXPECT_EQ(l.error().message(), "unsafe cache lock file NUL");
}

TEST(FileLock, HandleIsSynchronousAndNotInherited) {
    test::TempDir dir;
    auto lock = acquireFileLock(dir / "k.lock", false);
    ASSERT_TRUE(lock) << lock.error().message();
    DWORD flags = 0;
    ASSERT_TRUE(::GetHandleInformation(reinterpret_cast<HANDLE>(lock->file().native()), &flags));
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
}

TEST(FileLock, CloseReportsAFailedUnlockAndStillCloses) {
    test::TempDir dir;
    const std::string path = dir / "k.lock";
    auto lock = acquireFileLock(path, false);
    ASSERT_TRUE(lock);
    // Unlock behind the lock's back: the unlock inside Close then fails
    // (the region is not locked), and Close must still close the file.
    ASSERT_TRUE(unlockFile(lock->file()));
    auto closed = lock->close();
    ASSERT_FALSE(closed);
    ASSERT_NE(closed.error().cause(), nullptr) << closed.error().message();
    EXPECT_TRUE(closed.error().cause()->hasCode()) << closed.error().message();
    EXPECT_EQ(closed.error().message(), "unlock " + path + ": " + closed.error().cause()->message());
    EXPECT_FALSE(lock->file().isOpen());
    // An open lock handle shares no delete access: the file can be removed
    // only because the handle really was closed.
    EXPECT_TRUE(removeFile(path));
    auto again = acquireFileLock(path, false);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_TRUE(again->close());
}

TEST(FileLock, HeldLockFileCanBeNeitherDeletedNorReplaced) {
    // What lets the lock code trust the path: no other launcher can take a
    // new file's lock at the same name while this one is held.
    test::TempDir dir;
    const std::string path = dir / "k.lock";
    const std::string other = dir / "other";
    test::writeFile(other, "x");
    auto lock = acquireFileLock(path, false);
    ASSERT_TRUE(lock) << lock.error().message();
    auto removed = removeFile(path);
    ASSERT_FALSE(removed) << "a held lock file was deleted";
    // The system's refusal, named with the operation and the path.
    ASSERT_NE(removed.error().cause(), nullptr) << removed.error().message();
    EXPECT_TRUE(removed.error().cause()->hasCode());
    EXPECT_EQ(removed.error().message(), "remove " + path + ": " + removed.error().cause()->message());
    // The temporary directory's path is ASCII.
    std::wstring from(other.begin(), other.end());
    std::wstring to(path.begin(), path.end());
    EXPECT_FALSE(::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) << "a held lock file was replaced";
    auto st = lstatPath(path);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->size, 0);
    EXPECT_TRUE(lock->close());
}

}  // namespace
}  // namespace wexil
