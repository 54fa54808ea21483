// Cache cases that need POSIX links, ownership or an unprivileged user.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>

#include <fcntl.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/cache_fixture.h"
#include "platform/fs_seams.h"
#include "platform/lock.h"
#include "platform/safe_open.h"
#include "platform/owner.h"
#include "platform/process.h"

namespace wexil {
namespace {

using test::message;
namespace fs = std::filesystem;

const std::string key(64, '7');

std::string notRegularDir(const std::string& path) {
    return "security warning: cache path " + path + " is not a regular directory; refusing to execute";
}

class CachePosixTest : public ::testing::Test {
public:
    void SetUp() override {
        root = tmp / "cache";
        test::setEnvVar("WEXIL_RUNTIME_CACHE_DIR", root);
    }
    std::string domain() const { return joinPath({root, "runtime-v1"}); }

    test::TempDir tmp;
    test::EnvGuard override{"WEXIL_RUNTIME_CACHE_DIR"};
    std::string root;
};

TEST_F(CachePosixTest, LinksAreNoCacheDirectories) {
    // The root as a link to a real directory.
    ASSERT_TRUE(makeDir(tmp / "real", 0700));
    fs::create_directory_symlink(tmp / "real", root);
    EXPECT_EQ(message(openCache()), notRegularDir(root));

    // A domain directory as a link.
    ASSERT_TRUE(removeFile(root));
    ASSERT_TRUE(makeDir(root, 0700));
    fs::create_directory_symlink(tmp / "real", domain());
    EXPECT_EQ(message(openCache()), notRegularDir(domain()));
}

// A trailing separator or "." makes the system look through a final link, so
// every spelling of a link root must meet the same refusal; a real directory
// spelled that way is still a good root, kept as written.
TEST_F(CachePosixTest, LinkRootIsRefusedHoweverItIsSpelled) {
    ASSERT_TRUE(makeDir(tmp / "real", 0700));
    fs::create_directory_symlink(tmp / "real", root);
    for (const std::string& spelling :
         {root, root + "/", root + "/.", root + "//", root + "/./", root + "/.//./"}) {
        SCOPED_TRACE(spelling);
        test::setEnvVar("WEXIL_RUNTIME_CACHE_DIR", spelling);
        EXPECT_EQ(message(openCache()), notRegularDir(spelling));
    }
    EXPECT_TRUE(test::names(tmp / "real").empty()) << "nothing is made through the link";

    const std::string plain = tmp / "plain";
    for (const std::string& spelling : {plain + "/", plain + "/.", plain + "//"}) {
        SCOPED_TRACE(spelling);
        test::setEnvVar("WEXIL_RUNTIME_CACHE_DIR", spelling);
        auto got = openCache();
        ASSERT_TRUE(got) << message(got);
        EXPECT_EQ(got->root, spelling);
    }
    EXPECT_EQ(test::names(plain), (std::vector<std::string>{"bundle-v1", "runtime-v1"}));
}

TEST_F(CachePosixTest, DirectoriesOtherUsersControlAreRefused) {
    ASSERT_TRUE(openCache());
    ASSERT_EQ(::chmod(domain().c_str(), 0770), 0);
    EXPECT_EQ(message(openCache()),
              "security warning: cache path " + domain() + " is writable by other users; refusing to execute");
    ASSERT_EQ(::chmod(domain().c_str(), 0702), 0);
    EXPECT_EQ(message(openCache()),
              "security warning: cache path " + domain() + " is writable by other users; refusing to execute");
    ASSERT_EQ(::chmod(domain().c_str(), 0755), 0);
    EXPECT_TRUE(openCache()) << "read and search rights for others are harmless";

    if (::geteuid() != 0) GTEST_SKIP() << "giving a directory to another user needs root";
    ASSERT_EQ(::chown(root.c_str(), 65534, 65534), 0);
    EXPECT_EQ(message(openCache()),
              "security warning: cache path " + root + " is not owned by the current user; refusing to execute");
}

TEST_F(CachePosixTest, EntryInAGroupWritableDirectoryIsRebuilt) {
    auto cache = openCache();
    ASSERT_TRUE(cache) << message(cache);
    auto p = test::makePayload("runtime", "bundle");
    ASSERT_TRUE(ensureRuntime(*cache, p->m));
    std::string entry = joinPath({domain(), runtimeKey(p->m)});
    ASSERT_EQ(::chmod(entry.c_str(), 0770), 0);
    EXPECT_EQ(message(verifyRuntimeEntry(entry, p->m)),
              "security warning: cache path " + entry + " is writable by other users; refusing to execute");
}

// Cleanup is best effort: a staging directory whose lock file is a link is
// left alone, and the cache opens all the same.
TEST_F(CachePosixTest, LockFileThatIsALinkLeavesItsStagingAlone) {
    ASSERT_TRUE(makeDirAll(joinPath({domain(), key + ".staging-1"}), 0700));
    test::writeFile(tmp / "elsewhere", "");
    fs::create_symlink(tmp / "elsewhere", joinPath({domain(), key + ".lock"}));
    auto got = openCache();
    EXPECT_TRUE(got) << message(got);
    EXPECT_TRUE(test::exists(joinPath({domain(), key + ".staging-1"})));
    EXPECT_EQ(message(pruneStaging(root)).substr(0, 23), "unsafe cache lock file ");
    EXPECT_EQ(test::readFile(tmp / "elsewhere"), "");
}

// A staging directory holding links to a directory and a file outside: every
// removal takes the links away and leaves their targets whole.
TEST_F(CachePosixTest, RemovalNeverFollowsLinks) {
    std::string outside = tmp / "outside";
    ASSERT_TRUE(makeDir(outside, 0700));
    test::writeFile(joinPath({outside, "keep"}), "keep");
    auto plant = [&](const std::string& stage) {
        fs::create_directory_symlink(outside, joinPath({stage, "dirlink"}));
        fs::create_symlink(joinPath({outside, "keep"}), joinPath({stage, "filelink"}));
    };

    ASSERT_TRUE(makeDirAll(domain(), 0700));
    std::string stale = joinPath({domain(), key + ".staging-1"});
    ASSERT_TRUE(makeDir(stale, 0700));
    plant(stale);
    fs::create_directory_symlink(outside, joinPath({domain(), key + ".staging-2"}));
    ASSERT_TRUE(openCache());
    EXPECT_EQ(test::names(domain()), std::vector<std::string>{key + ".lock"});
    EXPECT_EQ(test::readFile(joinPath({outside, "keep"})), "keep");

    ASSERT_TRUE(makeDir(stale, 0700));
    plant(stale);
    ASSERT_TRUE(pruneKeyStaging(domain(), key));
    EXPECT_EQ(test::names(domain()), std::vector<std::string>{key + ".lock"});
    EXPECT_EQ(test::readFile(joinPath({outside, "keep"})), "keep");

    auto built = buildCacheEntry(
        domain(), key, joinPath({domain(), key}),
        [&](const std::string& stage) -> Status {
            plant(stage);
            return std::unexpected(errorf("populate failed"));
        },
        [](const std::string&) -> Result<CachedEntry> { return CachedEntry{}; });
    EXPECT_EQ(message(built), "populate failed");
    EXPECT_EQ(test::names(domain()), std::vector<std::string>{key + ".lock"});
    EXPECT_EQ(test::names(outside), std::vector<std::string>{"keep"});
}

// A builder publishes its staging directory (renames it to the key) while
// a cleanup that wrongly believes it holds the key's lock is removing that
// directory. The removal works on a name of its own, so either the
// publishing rename fails, or what it published stays whole: never is a
// published entry emptied.
TEST_F(CachePosixTest, RemovalNeverEmptiesAnEntryPublishedMeanwhile) {
    auto p = test::makePayload("the runtime", "b", {{"libz.so.1", "zlib", 0755}});
    const std::string k = runtimeKey(p->m);
    ASSERT_TRUE(makeDirAll(domain(), 0700));
    const std::string stage = joinPath({domain(), k + ".staging-7"});
    test::writeRuntimeEntry(stage, *p);
    const std::string entry = joinPath({domain(), k});
    static std::function<void()> publish;
    bool published = false;
    publish = [&] {
        if (!published) published = ::rename(stage.c_str(), entry.c_str()) == 0;
    };
    removeTreePassHook = [] { publish(); };
    (void)pruneKeyStaging(domain(), k);
    removeTreePassHook = nullptr;
    if (published) {
        auto got = verifyRuntimeEntry(entry, p->m);
        EXPECT_TRUE(got) << "the published entry was emptied: " << message(got);
    } else {
        EXPECT_FALSE(test::exists(entry));
    }
    EXPECT_EQ(test::names(domain()), std::vector<std::string>(published ? 1 : 0, k));
}

// Cleanup is best effort: a stale staging directory that cannot be removed
// (here a file in it is immutable; NFS placeholders and files held open
// elsewhere do the same) neither stops the cache from opening nor the build
// of the very key it belongs to.
TEST_F(CachePosixTest, StagingThatCannotBeRemovedStopsNoLaunch) {
    auto p = test::makePayload("the runtime", "b");
    const std::string k = runtimeKey(p->m);
    ASSERT_TRUE(makeDirAll(joinPath({domain(), k + ".staging-1"}), 0700));
    const std::string stuck = joinPath({domain(), k + ".staging-1", "stuck"});
    test::writeFile(stuck, "x");
    int fd = ::open(stuck.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0 || (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags)) != 0) {
        ::close(fd);
        GTEST_SKIP() << "cannot make a file immutable here (needs root and a file system with the flag)";
    }
    struct Unpin {
        int fd;
        ~Unpin() {
            int f = 0;
            if (::ioctl(fd, FS_IOC_GETFLAGS, &f) == 0) {
                f &= ~FS_IMMUTABLE_FL;
                (void)::ioctl(fd, FS_IOC_SETFLAGS, &f);
            }
            ::close(fd);
        }
    } guard{fd};
    ASSERT_NE(::unlink(stuck.c_str()), 0) << "the file is not immutable after all";

    auto cache = openCache(p->m);
    ASSERT_TRUE(cache) << message(cache);
    auto got = ensureRuntime(*cache, p->m);
    ASSERT_TRUE(got) << message(got);
    EXPECT_EQ(got->executable, joinPath({domain(), k, p->m.runtimeFileName}));
    // The stuck directory is still there, under some staging name of k.
    auto left = test::names(domain());
    EXPECT_EQ(left.size(), 3u) << ::testing::PrintToString(left);
    EXPECT_TRUE(std::any_of(left.begin(), left.end(), [&](const std::string& n) { return stagingKey(n) == k; }));
}

// A folder above the root that others can change lets them swap the
// verified tree between the check and the start: such a root is refused
// before anything is made, naming that folder. Sticky folders such as /tmp
// are fine, and so is a link whose every folder is.
TEST_F(CachePosixTest, RootBelowAFolderOthersCanChangeIsRefused) {
    const std::string base = tmp / "up";
    struct Layout {
        const char* what;
        mode_t upMode;        // of tmp/up
        uid_t upOwner;        // of tmp/up, (uid_t)-1: the test's own
        bool throughLink;     // the root is reached through tmp/link -> up/real
        const char* refused;  // the folder named ("" when fine), and why
        const char* why;
    };
    const uid_t nobody = 65534;
    const Layout layouts[] = {
        {"world-writable, not sticky", 0777, uid_t(-1), false, "up", "is writable by other users and not sticky"},
        {"group-writable", 0770, uid_t(-1), false, "up", "is writable by other users and not sticky"},
        {"world-writable and sticky", 01777, uid_t(-1), false, "", ""},
        {"owner-only", 0700, uid_t(-1), false, "", ""},
        {"owned by another user", 0755, nobody, false, "up", "is owned by neither the current user nor root"},
        {"reached through a link into a world-writable folder", 0777, uid_t(-1), true, "up",
         "is writable by other users and not sticky"},
        {"reached through a link into a sticky folder", 01777, uid_t(-1), true, "", ""},
    };
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.what);
        if (l.upOwner != uid_t(-1) && ::geteuid() != 0) {
            std::cout << "note: \"" << l.what << "\" not run: giving a folder to another user needs root\n";
            continue;
        }
        (void)removeAll(base);
        (void)removeAll(tmp / "link");
        ASSERT_TRUE(makeDir(base, 0700));
        ASSERT_TRUE(makeDir(joinPath({base, "real"}), 0700));
        ASSERT_EQ(::chmod(base.c_str(), l.upMode), 0);
        if (l.upOwner != uid_t(-1)) {
            ASSERT_EQ(::chown(base.c_str(), l.upOwner, l.upOwner), 0);
        }
        std::string rootPath = joinPath({base, "real", "a", "cache"});
        if (l.throughLink) {
            fs::create_directory_symlink(joinPath({base, "real"}), tmp / "link");
            rootPath = joinPath({tmp / "link", "a", "cache"});
        }
        test::setEnvVar("WEXIL_RUNTIME_CACHE_DIR", rootPath);
        auto got = openCache();
        if (*l.refused == '\0') {
            EXPECT_TRUE(got) << message(got);
            continue;
        }
        EXPECT_EQ(message(got), "security warning: " + joinPath({tmp.path(), l.refused}) + ", above the cache root " +
                                    rootPath + ", " + l.why + "; refusing to execute");
        EXPECT_TRUE(test::names(joinPath({base, "real"})).empty()) << "something was made below the folder";
    }
    (void)::chmod(base.c_str(), 0700);
}

// Permission failures cannot be produced as root, so these cases run in a
// child process under an unprivileged user (see RunAsAnUnprivilegedUser),
// with those of read_only_posix_test.cpp.
class UnprivilegedCache : public ::testing::Test {
public:
    void SetUp() override {
        if (::geteuid() == 0) GTEST_SKIP() << "needs an unprivileged user; root runs it through setpriv";
        char templ[] = "/tmp/wexil-cache-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        dir = templ;
    }
    void TearDown() override {
        if (dir.empty()) return;
        for (const std::string& d : locked) ::chmod(d.c_str(), 0700);
        (void)removeAll(dir);
    }
    std::string lockedDir(const std::string& name, mode_t mode) {
        std::string path = joinPath({dir, name});
        EXPECT_TRUE(makeDir(path, 0700));
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        locked.push_back(path);
        return path;
    }
    std::string dir;
    std::vector<std::string> locked;
};

TEST_F(UnprivilegedCache, RootThatCannotBeCreated) {
    test::EnvGuard guard("WEXIL_RUNTIME_CACHE_DIR");
    std::string root = joinPath({lockedDir("ro", 0500), "cache"});
    test::setEnvVar("WEXIL_RUNTIME_CACHE_DIR", root);
    auto got = openCache();
    ASSERT_FALSE(got);
    EXPECT_EQ(message(got), "failed to create cache directory " + root + ": mkdir " + root + ": Permission denied");
    EXPECT_TRUE(got.error().isPermission()) << message(got);
}

TEST_F(UnprivilegedCache, UnreadableDomainAtTheFirstLook) {
    std::string root = joinPath({dir, "cache"});
    ASSERT_TRUE(makeDir(root, 0700));
    std::string runtimeDomain = joinPath({root, "runtime-v1"});
    ASSERT_TRUE(makeDir(runtimeDomain, 0700));
    ASSERT_EQ(::chmod(runtimeDomain.c_str(), 0300), 0);
    locked.push_back(runtimeDomain);
    auto p = test::makePayload("runtime", "bundle");
    auto got = ensureRuntime(Cache{root}, p->m);
    ASSERT_FALSE(got);
    EXPECT_EQ(message(got), "open " + runtimeDomain + ": Permission denied");
    EXPECT_TRUE(got.error().isPermission()) << message(got);
    EXPECT_FALSE(test::exists(joinPath({runtimeDomain, runtimeKey(p->m) + ".lock"})));
}

TEST_F(UnprivilegedCache, RenameRefusedWithNothingAtTheTarget) {
    std::string domain = joinPath({dir, "runtime-v1"});
    ASSERT_TRUE(makeDir(domain, 0700));
    std::string target = joinPath({lockedDir("ro", 0500), key});
    auto p = test::makePayload("runtime", "bundle");
    auto got = buildRuntime(domain, key, target, p->m);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().isPermission()) << message(got);
    EXPECT_TRUE(test::names(domain).empty());
}

TEST_F(UnprivilegedCache, PermissionFailuresNameTheOperationAndPath) {
    std::string ro = joinPath({dir, "ro"});
    ASSERT_TRUE(makeDir(ro, 0700));
    test::writeFile(joinPath({ro, "keep"}), "keep");
    ASSERT_EQ(::chmod(ro.c_str(), 0500), 0);
    locked.push_back(ro);
    std::string unlisted = lockedDir("unlisted", 0300);
    std::string unsearchable = lockedDir("unsearchable", 0600);
    std::string unreadable = joinPath({dir, "unreadable"});
    test::writeFile(unreadable, "secret");
    ASSERT_EQ(::chmod(unreadable.c_str(), 0200), 0);
    std::string from = joinPath({dir, "from"});
    ASSERT_TRUE(makeDir(from, 0700));

    const std::string inRo = joinPath({ro, "x"});
    const std::string keep = joinPath({ro, "keep"});
    const std::string lockPath = joinPath({ro, "k.lock"});
    const std::string behind = joinPath({unsearchable, "x"});
    struct Row {
        const char* name;
        Error err;
        std::string text;
    };
    const Row rows[] = {
        {"mkdir", makeDir(inRo, 0700).error(), "mkdir " + inRo + ": Permission denied"},
        {"makeDirAll", makeDirAll(joinPath({inRo, "y"}), 0700).error(), "mkdir " + inRo + ": Permission denied"},
        {"create", createExclusive(inRo, 0600).error(), "create " + inRo + ": Permission denied"},
        {"list", listDir(unlisted).error(), "open " + unlisted + ": Permission denied"},
        {"chmod", setMode(behind, 0700).error(), "chmod " + behind + ": Permission denied"},
        {"rename", renameNoReplace(from, inRo).error(), "rename " + from + " to " + inRo + ": Permission denied"},
        {"remove", removeFile(keep).error(), "remove " + keep + ": Permission denied"},
        {"removeAll", removeAll(keep).error(), "remove " + keep + ": Permission denied"},
        {"lstat", lstatPath(behind).error(), "lstat " + behind + ": Permission denied"},
        {"stat", statPath(behind).error(), "stat " + behind + ": Permission denied"},
        {"reparse test", hasReparsePoint(behind).error(), "lstat " + behind + ": Permission denied"},
        {"owner", directoryOwnerProblem(behind).error(), "lstat " + behind + ": Permission denied"},
        {"safe open", openRegularFile(unreadable).error(), "open " + unreadable + ": Permission denied"},
        {"lock file", openLockFile(lockPath).error(), "open " + lockPath + ": Permission denied"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.err.message(), r.text);
        EXPECT_TRUE(r.err.isPermission());
        EXPECT_TRUE(wrapf("outer: %w", {}, r.err).isPermission());
        EXPECT_FALSE(r.err.isNotFound());
    }
}

TEST(CachePermissions, RunAsAnUnprivilegedUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "already unprivileged: UnprivilegedCache runs directly";
    if (!test::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is not installed; permission cases not run";
    auto self = selfPath();
    ASSERT_TRUE(self) << message(self);
    auto child = startChild({"/usr/bin/setpriv",
                             {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", *self,
                              "--gtest_filter=UnprivilegedCache.*:UnprivilegedTree.*", "--gtest_brief=1"},
                             environmentList()});
    ASSERT_TRUE(child) << message(child);
    auto ending = waitChild(*child);
    ASSERT_TRUE(ending) << message(ending);
    EXPECT_EQ(ending->how, ChildExit::Kind::exited);
    EXPECT_EQ(ending->code, 0u) << "the unprivileged cases failed; their output is above";
}

}  // namespace
}  // namespace wexil
