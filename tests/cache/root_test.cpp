#include <gtest/gtest.h>

#include <cerrno>

#include "support/cache_fixture.h"
#include "platform/lock.h"
#include "support/process.h"

namespace wexil {
namespace {

using test::message;

const std::string key(64, '7');

TEST(IsHex, ExactLengthOfLowercaseDigits) {
    struct Row {
        std::string_view value;
        std::size_t length;
        bool hex;
    };
    const Row rows[] = {
        {"0123456789abcdef", 16, true},  {"0123456789ABCDEF", 16, false}, {"0123456789abcde", 16, false},
        {"0123456789abcdef0", 16, false}, {"0123456789abcdeg", 16, false}, {"", 0, true},
        {"0123456789abcd\xc3\xa9", 16, false},  // 16 bytes, not ASCII
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(quote(r.value));
        EXPECT_EQ(isLowerHex(r.value, r.length), r.hex);
    }
    EXPECT_FALSE(isLowerHex("0123456789abcd\xc3\xa9", 15));  // 15 characters are 16 bytes
    EXPECT_TRUE(isHexKey(key));
    EXPECT_FALSE(isHexKey(key.substr(1)));
}

TEST(StagingKey, NamesOfStagingDirectories) {
    std::string upper = key;
    upper[5] = 'A';
    struct Row {
        std::string name;
        std::optional<std::string> key;
    };
    const Row rows[] = {
        {key + ".staging-123", key},
        {key + ".staging-1.staging-2", key},
        {key + ".staging-x", key},
        {key + ".staging-", std::nullopt},
        {key + ".staging", std::nullopt},
        {upper + ".staging-1", std::nullopt},
        {key.substr(1) + ".staging-1", std::nullopt},
        {key + "7.staging-1", std::nullopt},
        {key, std::nullopt},
        {key + ".lock", std::nullopt},
        {key + ".recovered-0123456789abcdef", std::nullopt},
        {".staging-1", std::nullopt},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(stagingKey(r.name), r.key);
    }
}

class RootTest : public ::testing::Test {
public:
    test::TempDir tmp;
    test::EnvGuard override{"WEXIL_RUNTIME_CACHE_DIR"};
};

TEST_F(RootTest, RelativeOverrideFailsBeforeAnythingIsMade) {
    ASSERT_FALSE(test::exists("cache"));
    test::setEnvVar("WEXIL_RUNTIME_CACHE_DIR", "cache");
    auto got = openCache();
    EXPECT_EQ(message(got), "WEXIL_RUNTIME_CACHE_DIR must be an absolute path");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().cause(), nullptr);
    EXPECT_FALSE(test::exists("cache"));
}

TEST_F(RootTest, MissingRootAndParentsAreCreated) {
    std::string root = joinPath({tmp.path(), "a", "b", "cache"});
    test::setEnvVar("WEXIL_RUNTIME_CACHE_DIR", root);
    auto got = openCache();
    ASSERT_TRUE(got) << message(got);
    EXPECT_EQ(got->root, root);
    EXPECT_EQ(test::names(root), (std::vector<std::string>{"bundle-v1", "runtime-v1"}));
}

TEST_F(RootTest, OverrideIsKeptAsWritten) {
    std::string root = tmp.path() + pathSeparator + "x" + pathSeparator + "." + pathSeparator + "cache";
    test::setEnvVar("WEXIL_RUNTIME_CACHE_DIR", root);
    auto got = runtimeCacheRoot();
    ASSERT_TRUE(got) << message(got);
    EXPECT_EQ(*got, root);
}

// The system resolves ".." after a link inside the link's target, the paths
// joined below the root drop it with the link: with x/link -> ../y/z, the
// root x/link/../cache would be checked as y/cache and used as x/cache. So
// ".." is refused wherever it stands, before anything is made; a name that
// only holds two dots is a name like any other.
TEST_F(RootTest, OverrideWithParentComponentsIsRefusedBeforeAnythingIsMade) {
    const std::string sep(1, pathSeparator);
    struct Spelling {
        std::string tail;
        bool refused;
    };
    const Spelling spellings[] = {
        {"x" + sep + ".." + sep + "cache", true},
        {"x" + sep + "..", true},
        {"x" + sep + ".." + sep, true},
        {".." + sep + "cache", true},
        {"x" + sep + "..cache", false},
        {"x..y" + sep + "cache", false},
    };
    for (const Spelling& s : spellings) {
        SCOPED_TRACE(s.tail);
        test::setEnvVar("WEXIL_RUNTIME_CACHE_DIR", tmp / s.tail);
        auto got = openCache();
        if (s.refused) {
            EXPECT_EQ(message(got), "WEXIL_RUNTIME_CACHE_DIR must not contain \"..\" components");
            EXPECT_TRUE(test::names(tmp.path()).empty()) << ::testing::PrintToString(test::names(tmp.path()));
        } else {
            EXPECT_TRUE(got) << message(got);
        }
    }
}

TEST_F(RootTest, EmptyOverrideUsesTheUserCacheDirectory) {
    // The user's cache directory comes from XDG_CACHE_HOME on Linux and from
    // LocalAppData on Windows; point both at the test's directory.
    test::EnvGuard xdg("XDG_CACHE_HOME"), local("LocalAppData");
    test::setEnvVar("XDG_CACHE_HOME", tmp.path());
    test::setEnvVar("LocalAppData", tmp.path());
    test::setEnvVar("WEXIL_RUNTIME_CACHE_DIR", "");
    auto got = openCache();
    ASSERT_TRUE(got) << message(got);
    EXPECT_EQ(got->root, joinPath({tmp.path(), "wexil"}));
    EXPECT_EQ(test::names(got->root), (std::vector<std::string>{"bundle-v1", "runtime-v1"}));
}

TEST_F(RootTest, UnknownUserCacheDirectory) {
    test::EnvGuard xdg("XDG_CACHE_HOME"), home("HOME"), local("LocalAppData");
    for (const char* name : {"XDG_CACHE_HOME", "HOME", "LocalAppData", "WEXIL_RUNTIME_CACHE_DIR"}) {
        test::setEnvVar(name, "");
    }
    auto base = userCacheDir();
    ASSERT_FALSE(base);
    auto got = openCache();
    EXPECT_EQ(message(got), "failed to locate the user cache directory: " + base.error().message() +
                                "; set WEXIL_RUNTIME_CACHE_DIR to an absolute writable path");
    ASSERT_FALSE(got);
    ASSERT_NE(got.error().cause(), nullptr);
    if (test::windowsTarget()) {
        EXPECT_EQ(base.error().message(), "%LocalAppData% is not defined");
    }
}

TEST_F(RootTest, FileInTheWayOfTheRootOrADomain) {
    std::string root = tmp / "cache";
    test::setEnvVar("WEXIL_RUNTIME_CACHE_DIR", root);
    test::writeFile(root, "file");
    auto got = openCache();
    std::string prefix = "failed to create cache directory " + root + ": ";
    EXPECT_TRUE(message(got).starts_with(prefix)) << message(got);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().cause(), nullptr);

    ASSERT_TRUE(removeFile(root));
    ASSERT_TRUE(makeDir(root, 0700));
    test::writeFile(joinPath({root, "bundle-v1"}), "file");
    got = openCache();
    prefix = "failed to create cache directory " + joinPath({root, "bundle-v1"}) + ": ";
    EXPECT_TRUE(message(got).starts_with(prefix)) << message(got);
    // The runtime domain, made first, stays.
    EXPECT_TRUE(test::exists(joinPath({root, "runtime-v1"})));
}

// A root below a file cannot be made because its parent is no directory:
// that is the cause shown, not the "exists" of the file in the way.
TEST_F(RootTest, RootBelowAFileShowsTheTrueCause) {
    test::writeFile(tmp / "file", "file");
    // The system's own words: ENOTDIR on POSIX; on Windows a name below a
    // file is a path that is not found (ERROR_PATH_NOT_FOUND, 3), and a
    // file at the name itself already exists (ERROR_ALREADY_EXISTS, 183).
    const std::string belowFile = systemError(test::windowsTarget() ? 3 : ENOTDIR).message();
    const std::string fileItself = systemError(test::windowsTarget() ? 183 : EEXIST).message();
    // The cause names the directory that could not be made: the first one
    // below the file.
    struct Row {
        std::string root;
        std::string failed;
        std::string cause;
    };
    const Row rows[] = {
        {joinPath({tmp / "file", "cache"}), joinPath({tmp / "file", "cache"}), belowFile},
        {joinPath({tmp / "file", "deeper", "cache"}), joinPath({tmp / "file", "deeper"}), belowFile},
        {tmp / "file", tmp / "file", fileItself},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.root);
        test::setEnvVar("WEXIL_RUNTIME_CACHE_DIR", r.root);
        auto got = openCache();
        EXPECT_EQ(message(got), "failed to create cache directory " + r.root + ": mkdir " + r.failed + ": " + r.cause);
    }
}

class PruneTest : public RootTest {
public:
    void SetUp() override {
        root = tmp / "cache";
        runtimeDomain = joinPath({root, "runtime-v1"});
        bundleDomain = joinPath({root, "bundle-v1"});
        ASSERT_TRUE(makeDirAll(runtimeDomain, 0700));
        ASSERT_TRUE(makeDirAll(bundleDomain, 0700));
        test::setEnvVar("WEXIL_RUNTIME_CACHE_DIR", root);
    }
    void plantDir(const std::string& path) {
        ASSERT_TRUE(makeDir(path, 0700));
        test::writeFile(joinPath({path, "partial"}), "half a runtime");
    }
    std::string root, runtimeDomain, bundleDomain;
};

TEST_F(PruneTest, StaleStagingGoesAndLeavesALockFile) {
    std::string upper = key;
    upper[0] = 'A';
    const struct {
        std::string name;
        bool dir;
        bool removed;
    } rows[] = {
        {key + ".staging-123", true, true},
        {key + ".staging-1.staging-2", true, true},
        {key + ".staging-9", false, true},
        {key + ".staging-", true, false},
        {key + ".staging", true, false},
        {upper + ".staging-1", true, false},
        {key.substr(1) + ".staging-1", true, false},
        {key + "7.staging-1", true, false},
        {key, true, false},
        {key + ".recovered-0123456789abcdef", true, false},
    };
    std::vector<std::string> kept;
    for (const auto& r : rows) {
        std::string path = joinPath({runtimeDomain, r.name});
        if (r.dir) {
            plantDir(path);
        } else {
            test::writeFile(path, "");
        }
        if (!r.removed) kept.push_back(r.name);
    }
    plantDir(joinPath({bundleDomain, key + ".staging-5"}));
    kept.push_back(key + ".lock");
    std::sort(kept.begin(), kept.end());

    auto got = openCache();
    ASSERT_TRUE(got) << message(got);
    EXPECT_EQ(test::names(runtimeDomain), kept);
    EXPECT_EQ(test::names(bundleDomain), std::vector<std::string>{key + ".lock"});
}

TEST_F(PruneTest, StagingOfAHeldKeyStays) {
    std::string stage = joinPath({runtimeDomain, key + ".staging-123"});
    plantDir(stage);
    // A second handle on the lock file is refused even inside one process,
    // as it is for another process.
    auto held = acquireFileLock(joinPath({runtimeDomain, key + ".lock"}), true);
    ASSERT_TRUE(held) << message(held);
    auto got = openCache();
    ASSERT_TRUE(got) << message(got);
    EXPECT_TRUE(test::exists(joinPath({stage, "partial"})));
    ASSERT_TRUE(held->close());
    ASSERT_TRUE(openCache());
    EXPECT_FALSE(test::exists(stage));
}

TEST_F(PruneTest, StagingOfAKeyHeldByAnotherProcessStays) {
    std::string stage = joinPath({runtimeDomain, key + ".staging-123"});
    plantDir(stage);
    std::string release = tmp / "release";
    test::StartedProgram holder = test::startProgram(
        test::helperPath("lock_holder"), {.args = {joinPath({runtimeDomain, key + ".lock"}), release, tmp / "releasing"}});
    ASSERT_TRUE(holder.ok());
    ASSERT_TRUE(holder.waitForOutput("held"));

    auto got = openCache();
    EXPECT_TRUE(got) << message(got);
    EXPECT_TRUE(test::exists(joinPath({stage, "partial"})));

    test::writeFile(release, "");
    test::ProgramEnd ending = holder.wait();
    EXPECT_FALSE(ending.signalled);
    EXPECT_EQ(ending.code, 0u);
    ASSERT_TRUE(openCache());
    EXPECT_FALSE(test::exists(stage));
}

TEST_F(PruneTest, MissingDomainIsSkipped) {
    plantDir(joinPath({bundleDomain, key + ".staging-1"}));
    ASSERT_TRUE(removeAll(runtimeDomain));
    ASSERT_TRUE(pruneStaging(root));
    EXPECT_EQ(test::names(bundleDomain), std::vector<std::string>{key + ".lock"});
}

// A root of exactly `length` units of the system's count: `base`, then
// directories of at most 200 characters.
std::string rootOfLength(const std::string& base, std::size_t length) {
    std::string root = base;
    while (pathLength(root) < length) {
        std::size_t room = length - pathLength(root) - 1;
        root += pathSeparator + std::string(room < 200 ? room : 200, 'r');
        if (room == 0) root.back() = 'r';  // one unit left: widen the last name
    }
    return root;
}

// The longest path below the root is a file of an entry at a recovery name,
// "<domain>\<key>.recovered-<16 hex>\<file>", or in its "lib" directory:
// a root that leaves exactly the system's limit for it is used, one unit
// more is refused before anything is made. A library name counts, and so
// does an app tree's longest path.
TEST_F(RootTest, RootTooLongForTheEntriesBelowIsRefusedBeforeAnythingIsMade) {
    auto plain = test::makePayload("the runtime", "the bundle");
    const std::string libName(40, 'l');
    auto withLib = test::makePayload("the runtime", "the bundle", {{libName, "library"}});
    const std::size_t entry = 1 + 64 + std::string_view(".recovered-0123456789abcdef").size();
    const std::size_t nodeFile = 1 + std::string_view("runtime-v1").size() + entry + 1 + plain->m.runtimeFileName.size();
    const std::size_t bundleFile =
        1 + std::string_view("bundle-v1").size() + entry + 1 + std::string_view("bundle.js").size();
    const std::size_t libFile = 1 + std::string_view("runtime-v1").size() + entry + 1 + 3 + 1 + libName.size();
    // An app tree's longest path counts the same way, its '/' one unit each.
    const std::string treePath = "node_modules/" + std::string(60, 't') + "/index.js";
    auto tree = test::makeTreePayload("the runtime", {{"a.js", "a"}, {treePath, "t"}}, "a.js");
    const std::size_t treeFile = 1 + std::string_view("bundle-v1").size() + entry + 1 + treePath.size();
    struct Row {
        const char* name;
        const test::TestPayload* payload;
        std::size_t longestBelow;
    };
    const Row rows[] = {
        {"no libraries", plain.get(), std::max(nodeFile, bundleFile)},
        {"a library with a long name", withLib.get(), libFile},
        {"an app tree with a long path", tree.get(), treeFile},
    };
    for (const Row& r : rows) {
        for (std::size_t over : {0, 1}) {
            SCOPED_TRACE(std::string(r.name) + (over ? ", one unit too long" : ", just fits"));
            test::TempDir base;
            const std::size_t length = maxPathLength() - r.longestBelow + over;
            std::string root = rootOfLength(base.path(), length);
            ASSERT_EQ(pathLength(root), length);
            test::setEnvVar("WEXIL_RUNTIME_CACHE_DIR", root);

            auto got = openCache(r.payload->m);
            if (over == 0) {
                ASSERT_TRUE(got) << message(got);
                auto runtime = ensureRuntime(*got, r.payload->m);
                EXPECT_TRUE(runtime) << message(runtime);
                auto bundle = ensureBundle(*got, r.payload->m);
                EXPECT_TRUE(bundle) << message(bundle);
                continue;
            }
            EXPECT_EQ(message(got), "cache root " + root + " is too long: the cache would need paths of " +
                                        std::to_string(maxPathLength() + 1) + " characters below it, more than the " +
                                        std::to_string(maxPathLength()) +
                                        " this system allows; set WEXIL_RUNTIME_CACHE_DIR to a shorter path");
            EXPECT_TRUE(test::names(base.path()).empty());
        }
    }
}

// Without a manifest the names the cache fixes itself still count.
TEST_F(RootTest, RootTooLongWithoutAManifest) {
    const std::size_t bundleFile = 1 + std::string_view("bundle-v1").size() + 1 + 64 +
                                   std::string_view(".recovered-0123456789abcdef").size() + 1 +
                                   std::string_view("bundle.js").size();
    std::string root = rootOfLength(tmp.path(), maxPathLength() - bundleFile + 1);
    test::setEnvVar("WEXIL_RUNTIME_CACHE_DIR", root);
    auto got = openCache();
    EXPECT_TRUE(message(got).starts_with("cache root " + root + " is too long: ")) << message(got);
    EXPECT_TRUE(test::names(tmp.path()).empty());
}

}  // namespace
}  // namespace wexil
