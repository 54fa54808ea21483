// The safety checks of the file-safety layer and the lock semantics within
// one process, built for both targets.
#include <gtest/gtest.h>

#include "platform/fs.h"
#include "support/links.h"
#include "platform/lock.h"
#include "platform/safe_open.h"
#include "support/support.h"

namespace wexil {
namespace {

using namespace std::string_literals;

// What stands at the path under test.
enum class Kind { plainFile, directory, linkToFile, linkToDir, danglingLink, fifo };

struct SafetyCase {
    const char* name;
    Kind what;
    ReparseState reparse;       // hasReparsePoint's answer
    const char* openRegular;    // openRegularFile's message prefix, "" for success
    const char* openLock;       // openLockFile's message prefix, "" for success, "system" for an OS error
};

// Test names and failure output show the row's name.
void PrintTo(const SafetyCase& c, std::ostream* os) { *os << c.name; }

const SafetyCase safetyCases[] = {
    {"plainFile", Kind::plainFile, ReparseState::none, "", ""},
    {"directory", Kind::directory, ReparseState::none, "not a regular file ", "system"},
    {"linkToFile", Kind::linkToFile, ReparseState::reparsePoint, "reparse point ", "unsafe cache lock file "},
    {"linkToDir", Kind::linkToDir, ReparseState::reparsePoint, "reparse point ", "unsafe cache lock file "},
    {"danglingLink", Kind::danglingLink, ReparseState::reparsePoint, "reparse point ", "unsafe cache lock file "},
    {"fifo", Kind::fifo, ReparseState::none, "not a regular file ", "unsafe cache lock file "},
};

class SafetyChecks : public ::testing::TestWithParam<SafetyCase> {
protected:
    void SetUp() override {
        test::writeFile(dir_ / "target", "target content");
        ASSERT_TRUE(makeDir(dir_ / "targetdir", 0700));
        path_ = dir_ / "subject";
        std::string why;
        switch (GetParam().what) {
            case Kind::plainFile: test::writeFile(path_, "content"); break;
            case Kind::directory: ASSERT_TRUE(makeDir(path_, 0700)); break;
            case Kind::linkToFile: plant(dir_ / "target", false); break;
            case Kind::linkToDir: plant(dir_ / "targetdir", true); break;
            case Kind::danglingLink: plant(dir_ / "nothing", false); break;
            case Kind::fifo:
                if (!test::makeFifo(path_, why)) GTEST_SKIP() << "no named pipe: " << why;
                break;
        }
    }

    void plant(const std::string& target, bool toDir) {
        auto p = test::plantSymlink(target, path_, toDir);
        if (p.seen != test::LinkSeen::reparse) GTEST_SKIP() << "link not visible as a reparse point: " << p.how;
    }

    // Nothing was created, opened for writing or truncated at a link's target.
    void expectTargetsUntouched() {
        EXPECT_EQ(test::readFile(dir_ / "target"), "target content");
        EXPECT_TRUE(lstatPath(dir_ / "nothing").error().isNotFound()) << "the dangling link's target was created";
        auto inDir = listDir(dir_ / "targetdir");
        ASSERT_TRUE(inDir);
        EXPECT_TRUE(inDir->empty());
    }

    test::TempDir dir_;
    std::string path_;
};

TEST_P(SafetyChecks, HasReparsePoint) {
    auto r = hasReparsePoint(path_);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, GetParam().reparse);
}

TEST_P(SafetyChecks, OpenRegularFile) {
    auto f = openRegularFile(path_);
    const std::string want = GetParam().openRegular;
    if (want.empty()) {
        ASSERT_TRUE(f) << f.error().message();
        std::byte buf[16];
        auto n = f->read(buf);
        ASSERT_TRUE(n);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf), *n), "content");
        // Read-only: writing through the handle fails.
        EXPECT_FALSE(f->writeAll(std::as_bytes(std::span("x", 1))));
        return;
    }
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().message(), want + path_);
    EXPECT_EQ(f.error().cause(), nullptr);
    expectTargetsUntouched();
}

TEST_P(SafetyChecks, OpenLockFile) {
    auto f = openLockFile(path_);
    const std::string want = GetParam().openLock;
    if (want.empty()) {
        ASSERT_TRUE(f) << f.error().message();
        ASSERT_TRUE(f->close());
        EXPECT_EQ(test::readFile(path_), "content");  // opened, not truncated
        return;
    }
    ASSERT_FALSE(f);
    if (want == "system") {
        // The system's own error, named by the operation and the path.
        ASSERT_NE(f.error().cause(), nullptr) << f.error().message();
        const Error& system = *f.error().cause();
        EXPECT_TRUE(system.hasCode()) << system.message();
        EXPECT_EQ(system.message().find(path_), std::string::npos) << "the system's text holds no path";
        EXPECT_EQ(f.error().message(), "open " + path_ + ": " + system.message());
        EXPECT_TRUE(lstatPath(path_)->isDir());
    } else {
        EXPECT_EQ(f.error().message(), want + path_);
        EXPECT_EQ(f.error().cause(), nullptr);
    }
    expectTargetsUntouched();
}

TEST_P(SafetyChecks, AcquireFileLockOnlyOnPlainFiles) {
    auto lock = acquireFileLock(path_, false);
    if (GetParam().what == Kind::plainFile) {
        ASSERT_TRUE(lock) << lock.error().message();
        EXPECT_TRUE(lock->close());
        EXPECT_EQ(test::readFile(path_), "content");
        return;
    }
    EXPECT_FALSE(lock);
    expectTargetsUntouched();
}

INSTANTIATE_TEST_SUITE_P(Kinds, SafetyChecks, ::testing::ValuesIn(safetyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SafetyChecks, MissingPathAndNul) {
    test::TempDir dir;
    const std::string missing = dir / "missing";
    auto r = hasReparsePoint(missing);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().isNotFound());
    auto f = openRegularFile(missing);
    ASSERT_FALSE(f);
    EXPECT_TRUE(f.error().isNotFound());
    EXPECT_TRUE(lstatPath(missing).error().isNotFound()) << "openRegularFile created the file";

    const std::string withNul = dir / "a\0b"s;
    const std::string invalid = ": " + invalidArgument().message();
    EXPECT_EQ(hasReparsePoint(withNul).error().message(), "lstat " + withNul + invalid);
    EXPECT_EQ(openRegularFile(withNul).error().message(), "lstat " + withNul + invalid);
    EXPECT_EQ(openLockFile(withNul).error().message(), "open " + withNul + invalid);
    EXPECT_EQ(acquireFileLock(withNul, true).error().message(), "open " + withNul + invalid);
    EXPECT_TRUE(lstatPath(dir / "a").error().isNotFound()) << "a NUL cut the path short";

    // A lock file in a missing directory: the system's error, nothing made.
    auto noDir = acquireFileLock(joinPath({dir.path(), "nodir", "k.lock"}), false);
    ASSERT_FALSE(noDir);
    EXPECT_TRUE(noDir.error().isNotFound()) << noDir.error().message();
}

TEST(FileLock, FirstUseCreatesEmptyFileThatStaysAfterClose) {
    test::TempDir dir;
    const std::string path = dir / "key.lock";
    auto lock = acquireFileLock(path, true);
    ASSERT_TRUE(lock) << lock.error().message();
    auto st = lstatPath(path);
    ASSERT_TRUE(st);
    EXPECT_TRUE(st->isRegular());
    EXPECT_EQ(st->size, 0);
    ASSERT_TRUE(lock->close());
    EXPECT_FALSE(lock->file().isOpen());
    st = lstatPath(path);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->size, 0);
    // The region is free again.
    auto again = acquireFileLock(path, false);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_TRUE(again->close());
}

TEST(FileLock, SecondHandleInTheSameProcessIsRefused) {
    test::TempDir dir;
    const std::string path = dir / "key.lock";
    test::writeFile(path, "existing bytes");

    auto first = acquireFileLock(path, false);
    ASSERT_TRUE(first) << first.error().message();
    auto second = acquireFileLock(path, false);
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().is(errLockBusy));
    EXPECT_EQ(second.error().message(), "cache lock busy");

    // The same through lockFile on a separately opened handle: busy only in
    // non-blocking mode.
    auto other = openLockFile(path);
    ASSERT_TRUE(other);
    auto busy = lockFile(*other, false);
    ASSERT_FALSE(busy);
    EXPECT_TRUE(busy.error().is(errLockBusy));

    ASSERT_TRUE(first->close());
    ASSERT_TRUE(lockFile(*other, false));
    ASSERT_TRUE(unlockFile(*other));
    ASSERT_TRUE(other->close());
    EXPECT_EQ(test::readFile(path), "existing bytes");
}

TEST(FileLock, DestructorReleasesAndCloseAfterCloseFails) {
    test::TempDir dir;
    const std::string path = dir / "key.lock";
    {
        auto lock = acquireFileLock(path, false);
        ASSERT_TRUE(lock);
        FileLock moved = std::move(*lock);  // the moved-from lock must not release it
        auto busy = acquireFileLock(path, false);
        ASSERT_FALSE(busy);
        EXPECT_TRUE(busy.error().is(errLockBusy));
    }
    auto after = acquireFileLock(path, false);
    ASSERT_TRUE(after) << after.error().message();
    ASSERT_TRUE(after->close());
    // A released lock is not used again; a second Close reports an error
    // instead of touching a stale handle.
    EXPECT_FALSE(after->close());
}

// Shared locks on one byte go together; an exclusive one on that byte is
// busy while any is held, and locks on other bytes never meet them.
TEST(FileLock, SharedAndExclusiveRegions) {
    test::TempDir dir;
    const std::string path = dir / "key.lock";
    const std::uint64_t far = (std::uint64_t{1} << 62) + 5;
    struct Row {
        const char* what;
        LockRegion held;
        LockRegion asked;
        bool busy;
    };
    const Row rows[] = {
        {"shared beside shared", {7, true}, {7, true}, false},
        {"exclusive over shared", {7, true}, {7, false}, true},
        {"shared over exclusive", {7, false}, {7, true}, true},
        {"exclusive on another byte", {7, true}, {8, false}, false},
        {"the build lock beside a shared byte", {7, true}, {}, false},
        {"exclusive over shared far out", {far, true}, {far, false}, true},
        {"exclusive beside a far byte", {far, true}, {far + 1, false}, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        auto held = acquireFileLock(path, false, r.held);
        ASSERT_TRUE(held) << held.error().message();
        auto asked = acquireFileLock(path, false, r.asked);
        if (r.busy) {
            ASSERT_FALSE(asked);
            EXPECT_TRUE(asked.error().is(errLockBusy)) << asked.error().message();
        } else {
            ASSERT_TRUE(asked) << asked.error().message();
            ASSERT_TRUE(asked->close());
        }
        // Closing gives the region back, whatever kind it was.
        ASSERT_TRUE(held->close());
        auto after = acquireFileLock(path, false, r.asked);
        ASSERT_TRUE(after) << after.error().message();
        ASSERT_TRUE(after->close());
    }
    EXPECT_EQ(test::readFile(path), "");
}

}  // namespace
}  // namespace wexil
