// Locks between real processes: a helper program holds a lock taken through
// acquireFileLock while this test tries for it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "platform/fs.h"
#include "platform/lock.h"
#include "support/process.h"
#include "support/support.h"

namespace wexil {
namespace {

class LockBetweenProcesses : public ::testing::Test {
protected:
    void startHolder() {
        holder_.emplace(test::startProgram(test::helperPath("lock_holder"), {.args = {lockPath_, releasePath_, markerPath_}}));
        ASSERT_TRUE(holder_->ok());
        ASSERT_TRUE(holder_->waitForOutput("held"));
    }
    void release() { test::writeFile(releasePath_, ""); }
    // Waits for the holder, which must have released the lock and ended
    // with 0.
    void expectReleased() {
        test::ProgramEnd end = holder_->wait();
        EXPECT_EQ(test::linesWith(end.out, ""), (std::vector<std::string>{"held", "released"}));
        EXPECT_FALSE(end.signalled);
        EXPECT_EQ(end.code, 0u);
    }

    test::TempDir dir_;
    std::string lockPath_ = dir_ / "key.lock";
    std::string releasePath_ = dir_ / "release";
    std::string markerPath_ = dir_ / "releasing";
    std::optional<test::StartedProgram> holder_;
};

TEST_F(LockBetweenProcesses, NonBlockingAttemptFailsAtOnceWhileHeld) {
    ASSERT_NO_FATAL_FAILURE(startHolder());
    auto attempt = acquireFileLock(lockPath_, false);
    ASSERT_FALSE(attempt);
    EXPECT_TRUE(attempt.error().is(errLockBusy));
    EXPECT_EQ(attempt.error().message(), "cache lock busy");

    release();
    expectReleased();

    // The failed attempt closed its handle: nothing of ours holds the file,
    // so the lock is free now, and the file stayed, empty.
    auto now = acquireFileLock(lockPath_, false);
    ASSERT_TRUE(now) << now.error().message();
    EXPECT_TRUE(now->close());
    auto st = lstatPath(lockPath_);
    ASSERT_TRUE(st);
    EXPECT_TRUE(st->isRegular());
    EXPECT_EQ(st->size, 0);
}

TEST_F(LockBetweenProcesses, BlockingAttemptReturnsOnlyAfterRelease) {
    ASSERT_NO_FATAL_FAILURE(startHolder());
    std::atomic<bool> done{false};
    bool markerSeenAtReturn = false;
    Status closed = ok();
    std::string error;
    std::thread waiter([&] {
        auto lock = acquireFileLock(lockPath_, true);
        // The holder creates the marker after being told to finish and
        // before its Close; a lock granted while it still held the region
        // would find no marker.
        markerSeenAtReturn = static_cast<bool>(lstatPath(markerPath_));
        if (!lock) {
            error = lock.error().message();
        } else {
            closed = lock->close();
        }
        done = true;
    });
    // Give the waiter time to enter its wait: without this pause the test
    // would still pass, only prove less.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(done.load()) << "a blocking attempt returned while the lock was held";
    release();
    waiter.join();
    EXPECT_EQ(error, "");
    EXPECT_TRUE(markerSeenAtReturn);
    EXPECT_TRUE(closed);
    expectReleased();
}

TEST_F(LockBetweenProcesses, KilledHolderFreesTheLock) {
    ASSERT_NO_FATAL_FAILURE(startHolder());
    ASSERT_TRUE(acquireFileLock(lockPath_, false).error().is(errLockBusy));
    holder_->kill();
    holder_->wait();

    // The system drops a dead process's locks as it tears the process down;
    // allow it a moment after the process has been reaped.
    Result<FileLock> lock = std::unexpected(Error("not tried"));
    for (int i = 0; i < 100; ++i) {
        lock = acquireFileLock(lockPath_, false);
        if (lock || !lock.error().is(errLockBusy)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(lock) << lock.error().message();
    EXPECT_TRUE(lock->close());
    EXPECT_FALSE(lstatPath(markerPath_)) << "the holder was killed, not released";
    EXPECT_EQ(lstatPath(lockPath_)->size, 0);
}

}  // namespace
}  // namespace wexil
