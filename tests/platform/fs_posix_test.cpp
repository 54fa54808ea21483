#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>

#include "platform/fs.h"
#include "platform/fs_seams.h"
#include "support/links.h"
#include "support/support.h"

namespace wexil {
namespace {

TEST(Stat, PosixTypesMapToModeFlags) {
    test::TempDir dir;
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
    EXPECT_TRUE(statPath(dir / "dangling").error().isNotFound());
}

TEST(CreateExclusive, PermissionAtCreationAndNotInherited) {
    test::TempDir dir;
    auto f = createExclusive(dir / "f", 0700);
    ASSERT_TRUE(f);
    // The permission given, not the default 0666: group and others get
    // nothing whatever the umask.
    EXPECT_EQ(f->stat()->mode & 0077u, 0u);
    EXPECT_EQ(::fcntl(static_cast<int>(f->native()), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
}

TEST(SetMode, ExactBits) {
    test::TempDir dir;
    test::writeFile(dir / "f", "");
    for (std::uint32_t perm : {0700u, 0600u, 0444u, 0755u}) {
        ASSERT_TRUE(setMode(dir / "f", perm));
        EXPECT_EQ(lstatPath(dir / "f")->mode & modePermMask, perm);
    }
}

TEST(RemoveAll, UnreadableSubdirectoryIsAnErrorNotASilentSuccess) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every directory; needs an unprivileged user";
    test::TempDir dir;
    ASSERT_TRUE(makeDirAll(joinPath({dir.path(), "t", "locked"}), 0700));
    test::writeFile(joinPath({dir.path(), "t", "locked", "f"}), "");
    ASSERT_EQ(::chmod(joinPath({dir.path(), "t", "locked"}).c_str(), 0), 0);
    auto r = removeAll(dir / "t");
    ::chmod(joinPath({dir.path(), "t", "locked"}).c_str(), 0700);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().isPermission());
}

std::size_t openDescriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// A tree far deeper than the descriptor limit (as someone could plant in a
// staging directory) is removed all the same, and no descriptor is left open.
TEST(RemoveAll, TreeDeeperThanTheDescriptorLimit) {
    test::TempDir dir;
    const std::string top = dir / "deep";
    constexpr int depth = 200;
    std::string path = top;
    for (int level = 0; level < depth; ++level) {
        path = joinPath({path, "d"});
        ASSERT_TRUE(makeDirAll(path, 0700));
        if (level % 25 == 0) test::writeFile(joinPath({path, "f"}), "f");
    }
    test::writeFile(joinPath({path, "bottom"}), "b");

    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    std::size_t before = openDescriptors();
    struct rlimit low = saved;
    low.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    auto r = removeAll(top);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(lstatPath(top).error().isNotFound());
    EXPECT_EQ(openDescriptors(), before);
}

// Runs `step` at the end of every full read of a directory during removal.
class PassHook {
public:
    explicit PassHook(std::function<void()> step) {
        current() = std::move(step);
        removeTreePassHook = [] { current()(); };
    }
    ~PassHook() {
        removeTreePassHook = nullptr;
        current() = nullptr;
    }

private:
    static std::function<void()>& current() {
        static std::function<void()> f;
        return f;
    }
};

// A listing that missed names (as NFS may while entries are deleted around
// it) is made up for by reading the directory again: the names that turn up
// late are removed, and the directory with them.
TEST(RemoveAll, ReadsADirectoryAgainUntilItIsEmpty) {
    test::TempDir dir;
    const std::string top = dir / "t";
    const std::string sub = joinPath({top, "sub"});
    ASSERT_TRUE(makeDirAll(sub, 0700));
    for (const char* name : {"a", "b", "c"}) {
        test::writeFile(joinPath({top, name}), name);
        test::writeFile(joinPath({sub, name}), name);
    }
    int late = 0;
    PassHook hook([&] {
        // One late name in the subdirectory, two in the top directory.
        if (late >= 3) return;
        const std::string& where = late == 0 ? sub : top;
        test::writeFile(joinPath({where, "late" + std::to_string(late++)}), "late");
    });
    auto r = removeAll(top);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(late, 3);
    EXPECT_TRUE(lstatPath(top).error().isNotFound());
}

// A directory moved out of the tree while it is being emptied takes the walk
// somewhere else when it climbs back through "..": the walk stops there and
// removes nothing of what it finds.
TEST(RemoveAll, StopsWhenADirectoryIsMovedOutOfTheTree) {
    test::TempDir dir;
    const std::string top = dir / "t";
    const std::string outside = dir / "outside";
    ASSERT_TRUE(makeDirAll(joinPath({top, "a", "b"}), 0700));
    ASSERT_TRUE(makeDir(outside, 0700));
    test::writeFile(joinPath({outside, "keep"}), "keep");
    bool moved = false;
    PassHook hook([&] {
        if (moved) return;
        moved = true;
        ASSERT_EQ(::rename(joinPath({top, "a", "b"}).c_str(), joinPath({outside, "b"}).c_str()), 0);
    });
    auto r = removeAll(top);
    ASSERT_TRUE(moved);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "remove " + top + ": a directory was moved out of the tree while the tree was being removed");
    EXPECT_EQ(test::readFile(joinPath({outside, "keep"})), "keep");
    EXPECT_TRUE(lstatPath(joinPath({outside, "b"})));
    EXPECT_TRUE(lstatPath(joinPath({top, "a"})));
}

// What is mounted inside a tree belongs to another file system, and the
// removal never enters it: neither another device (a tmpfs) nor a bind
// mount of a folder of the same file system, which only statx tells apart.
// The mount is made in this process's namespace and undone when the case
// ends.
TEST(RemoveAll, NeverEntersAMountPoint) {
    struct Kind {
        const char* what;
        bool bind;
    };
    constexpr Kind kinds[] = {{"tmpfs", false}, {"bind mount of the same file system", true}};
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.what);
        test::TempDir dir;
        const std::string tree = dir / "tree";
        const std::string point = joinPath({tree, "mnt"});
        const std::string elsewhere = dir / "elsewhere";
        ASSERT_TRUE(makeDirAll(point, 0700));
        ASSERT_TRUE(makeDir(elsewhere, 0700));
        test::writeFile(joinPath({tree, "plain"}), "p");
        int rc = k.bind ? ::mount(elsewhere.c_str(), point.c_str(), nullptr, MS_BIND, nullptr)
                        : ::mount("none", point.c_str(), "tmpfs", 0, "size=1m");
        if (rc != 0) {
            std::cout << "note: \"" << k.what << "\" not run: mount: " << std::strerror(errno) << "\n";
            continue;
        }
        struct Unmount {
            std::string at;
            ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
        } guard{point};
        test::writeFile(joinPath({point, "theirs"}), "keep");

        auto removed = removeAll(tree);
        EXPECT_EQ(removed ? std::string("<ok>") : removed.error().message(),
                  "remove " + tree + ": mnt is a mount point: another file system is never entered");
        EXPECT_EQ(test::readFile(joinPath({point, "theirs"})), "keep");
    }
}

// A walk tells who may change each folder from the folder as opened.
TEST(FolderWalk, OwnerProblemsFromTheFolderItself) {
    test::TempDir dir;
    for (const char* f : {"own", "group-writable", "other-writable"}) ASSERT_TRUE(makeDir(dir / f, 0700));
    ASSERT_EQ(::chmod((dir / "group-writable").c_str(), 0770), 0);
    ASSERT_EQ(::chmod((dir / "other-writable").c_str(), 0702), 0);
    FolderWalk walk(dir.path());
    const std::pair<const char*, OwnerProblem> rows[] = {{"own", OwnerProblem::none},
                                                         {"group-writable", OwnerProblem::writableByOthers},
                                                         {"other-writable", OwnerProblem::writableByOthers}};
    for (const auto& [folder, problem] : rows) {
        SCOPED_TRACE(folder);
        auto listed = walk.list(folder);
        ASSERT_TRUE(listed) << listed.error().message();
        EXPECT_EQ(listed->owner, problem);
    }
}

}  // namespace
}  // namespace wexil
