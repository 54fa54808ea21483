#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "support/cache_fixture.h"
#include "platform/lock.h"

namespace wexil {
namespace {

using test::message;

// Two tests call SetUp again in their own body to start over. They remove cache.root first, and
// since the payload is made from the same two strings, the new entry paths can be compared with
// names worked out the same way.
class ResolveTest : public ::testing::Test {
public:
    void SetUp() override {
        payload = test::makePayload("the runtime", "the bundle");
        cache.root = tmp / "cache";
        ASSERT_TRUE(makeDir(cache.root, 0700));
        ASSERT_TRUE(makeDir(runtimeDomain(), 0700));
        ASSERT_TRUE(makeDir(bundleDomain(), 0700));
    }
    std::string runtimeDomain() const { return joinPath({cache.root, "runtime-v1"}); }
    std::string bundleDomain() const { return joinPath({cache.root, "bundle-v1"}); }
    // Holds only while `payload` is set, since the directory name is the key worked out from its
    // manifest; the call creates nothing on disk.
    std::string runtimeEntry() const { return joinPath({runtimeDomain(), runtimeKey(payload->m)}); }
    std::string bundleEntry() const { return joinPath({bundleDomain(), bundleKey(payload->m)}); }

    test::TempDir tmp;
    std::unique_ptr<test::TestPayload> payload;
    Cache cache;
};

// Fills a directory with near misses of the recovery name and expects just three candidates back.
// A recovery name counts only with exactly 16 lower-case hex digits after the prefix, so 15, 17,
// upper-case and missing digits are all left out, as are staging and lock names.
TEST(CacheCandidates, ExactFirstThenRecoveryNamesInByteOrder) {
    test::TempDir tmp;
    const std::string key(64, 'a');
    const char* present[] = {
        "aaaa",
        ".recovered-ffffffffffffffff",
        ".recovered-0123456789abcdef",
        ".recovered-0123456789abcde",     // 15
        ".recovered-0123456789abcdef0",   // 17
        ".recovered-0123456789ABCDEF",    // upper case
        ".recovered-",
        ".staging-1",
        ".lock",
        "",
    };
    for (const char* suffix : present) {
        // "aaaa" is used as a whole name, too short to be the key. The other strings are appended
        // to the key, so the empty one gives the exact entry's own name.
        std::string name = std::string(suffix) == "aaaa" ? "aaaa" : key + suffix;
        test::writeFile(tmp / name, "");  // a regular file is a candidate too
    }
    // A well-formed recovery name, but of another key: it must not be offered for this one.
    test::writeFile(tmp / (std::string(64, 'b') + ".recovered-0000000000000000"), "");
    auto got = cacheCandidates(tmp.path(), key);
    ASSERT_TRUE(got) << message(got);
    // "ffff..." was created before "0123...", yet comes after it here: the order is that of the
    // bytes, not of creation.
    EXPECT_EQ(*got, (std::vector<std::string>{tmp / key, tmp / (key + ".recovered-0123456789abcdef"),
                                              tmp / (key + ".recovered-ffffffffffffffff")}));
    // A domain that cannot be listed is an error the caller can recognize, not an empty list of
    // candidates.
    auto missing = cacheCandidates(tmp / "nowhere", key);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().isNotFound());
}

TEST(NewRecoveryPath, SixteenRandomHexDigits) {
    const std::string key(64, 'c');
    auto one = newRecoveryPath("dom", key);
    auto two = newRecoveryPath("dom", key);
    ASSERT_TRUE(one && two);
    std::string prefix = joinPath({"dom", key + ".recovered-"});
    // Asserted, not just expected: the substr below would throw if the path were shorter than the
    // prefix.
    ASSERT_TRUE(one->starts_with(prefix)) << *one;
    EXPECT_TRUE(isLowerHex(one->substr(prefix.size()), 16)) << *one;
    // Two draws of 16 hex digits, 64 bits, are practically never equal, so equal names would mean
    // that the digits are not random.
    EXPECT_NE(*one, *two);
}

TEST_F(ResolveTest, FirstRunBuildsSecondRunReuses) {
    test::WarningSink warnings;
    // Stands in for what a launcher that died during its build leaves behind. It belongs to the
    // runtime's key, so the runtime's build is the one that has to clear it.
    std::string stale = runtimeEntry() + ".staging-77";
    ASSERT_TRUE(makeDir(stale, 0700));

    auto runtime = ensureRuntime(cache, payload->m, warnings.sink());
    ASSERT_TRUE(runtime) << message(runtime);
    EXPECT_EQ(runtime->executable, joinPath({runtimeEntry(), payload->m.runtimeFileName}));
    EXPECT_EQ(runtime->libraryDir, "");
    auto bundle = ensureBundle(cache, payload->m, warnings.sink());
    ASSERT_TRUE(bundle) << message(bundle);
    EXPECT_EQ(*bundle, joinPath({bundleEntry(), "bundle.js"}));
    EXPECT_EQ(warnings.take(), "");
    // The key's leftover staging directory went when its lock was taken.
    std::string rkey = runtimeKey(payload->m);
    // The bundle has a domain of its own, so only the runtime's entry and lock file are expected
    // here.
    EXPECT_EQ(test::names(runtimeDomain()), (std::vector<std::string>{rkey, rkey + ".lock"}));

    // Without lock files, a warm lookup must not bring one back, nor change
    // anything else.
    ASSERT_TRUE(removeFile(runtimeEntry() + ".lock"));
    ASSERT_TRUE(removeFile(bundleEntry() + ".lock"));
    // Taken after the lock files are removed: a warm lookup that took a lock would create one
    // again and the two snapshots would differ.
    auto before = test::treeSnapshot(cache.root);
    auto again = ensureRuntime(cache, payload->m, warnings.sink());
    ASSERT_TRUE(again) << message(again);
    EXPECT_EQ(again->executable, runtime->executable);
    auto bundleAgain = ensureBundle(cache, payload->m, warnings.sink());
    ASSERT_TRUE(bundleAgain) << message(bundleAgain);
    EXPECT_EQ(*bundleAgain, *bundle);
    EXPECT_EQ(test::treeSnapshot(cache.root), before);
    EXPECT_EQ(warnings.take(), "");
}

// With the domain directory gone, the very first lookup fails. That error has to be returned as it
// is, not taken for an absent entry that needs a build.
TEST_F(ResolveTest, ListingErrorAtTheFirstLookTakesNoLock) {
    ASSERT_TRUE(removeAll(runtimeDomain()));
    auto got = ensureRuntime(cache, payload->m);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().isNotFound()) << message(got);
    // Not the system's text alone: the failed operation and its directory.
    const std::string cause = pathSeparator == '/' ? "No such file or directory" : systemError(3).message();
    EXPECT_EQ(message(got), "open " + runtimeDomain() + ": " + cause);
    // The domain was not created again either, so there is no place where a lock file could have
    // been left.
    EXPECT_EQ(test::names(cache.root), std::vector<std::string>{"bundle-v1"});
}

// The protocol itself, with a scripted lookup and build: the second lookup and
// the build run under the key's lock, and a launcher that finds the entry
// built meanwhile builds nothing.
TEST_F(ResolveTest, SecondLookAndBuildRunUnderTheLock) {
    const std::string key(64, 'd');
    const std::string domain = runtimeDomain();
    const std::string lockPath = joinPath({domain, key + ".lock"});
    // Tries for the lock without waiting. Only errLockBusy counts as held; other errors read as
    // not held. A lock it does get has to end with `probe` on return, or the probe itself would
    // block the resolution under test.
    auto lockIsHeld = [&] {
        auto probe = acquireFileLock(lockPath, false);
        return !probe && probe.error().is(errLockBusy);
    };
    test::WarningSink warnings;

    // One course of the protocol: `looks` holds the results the lookups give in turn, and the
    // flags say whether the exact path is occupied beforehand, whether a build must follow and
    // whether it must warn.
    struct Script {
        const char* what;
        std::vector<EntryLookup> looks;
        bool plantExact;
        bool builds;
        bool warns;
    };
    const Error damaged = errorf("damaged");
    // A lookup result is the entry, whether a candidate was found, and the error. Found without an
    // error means verified; found with an error means that the candidates failed, which is the
    // case that warns.
    const Script scripts[] = {
        {"verified at once", {{{"p", "", nullptr}, true, std::nullopt}}, false, false, false},
        {"built by another launcher meanwhile",
         {{{}, false, std::nullopt}, {{"p", "", nullptr}, true, std::nullopt}},
         false, false, false},
        {"nothing there", {{{}, false, std::nullopt}, {{}, false, std::nullopt}}, false, true, false},
        {"all candidates failed", {{{}, true, damaged}, {{}, true, damaged}}, true, true, true},
    };
    for (const Script& s : scripts) {
        SCOPED_TRACE(s.what);
        if (s.plantExact) {
            // Occupies the exact path, so the build has to be sent to a recovery path. The
            // directory stays in the domain, which does not disturb other rows because this one is
            // last.
            ASSERT_TRUE(makeDir(joinPath({domain, key}), 0700));
        }
        std::size_t looks = 0;
        std::string builtAt;
        auto got = ensureEntry(
            cache, domain, key, "runtime",
            [&] {
                // Look 0 must run without the lock and look 1 with it, which is what `looks > 0`
                // says.
                EXPECT_EQ(lockIsHeld(), looks > 0) << "look " << looks;
                // at() throws once the script is used up, so one lookup too many fails the test
                // instead of reading past the end.
                return s.looks.at(looks++);
            },
            [&](const std::string& target) -> Result<CachedEntry> {
                EXPECT_TRUE(lockIsHeld());
                // Kept because a recovery name is random: the checks below can only compare the
                // warning with the path the build was really given.
                builtAt = target;
                return CachedEntry{"built", "", nullptr};
            },
            warnings.sink());
        ASSERT_TRUE(got) << message(got);
        // Fewer lookups than scripted are a failure too: without the second look, an entry
        // finished by another launcher in the meantime would be built again.
        EXPECT_EQ(looks, s.looks.size());
        EXPECT_EQ(got->file, s.builds ? "built" : "p");
        // Checked while `got` is still alive, so the lock must not last as long as the returned
        // entry.
        EXPECT_FALSE(lockIsHeld());
        std::string warning = warnings.take();
        if (s.plantExact) {
            EXPECT_TRUE(builtAt.starts_with(joinPath({domain, key + ".recovered-"}))) << builtAt;
        } else if (s.builds) {
            EXPECT_EQ(builtAt, joinPath({domain, key}));
        }
        EXPECT_EQ(warning, s.warns ? "security warning: cached runtime failed validation (damaged); rebuilding from "
                                     "embedded assets into " + builtAt + "\n"
                                   : "");
    }
}

// One row per way an entry can be damaged: the run warns once, builds a
// recovery entry beside the damaged one, and the next run uses it silently.
TEST_F(ResolveTest, TamperedEntriesAreRebuiltBesideThemselves) {
    // The lambdas below capture nothing, which lets them be plain function pointers; the fixture
    // is therefore handed to them as an argument. `messagePrefix` covers only the start of the
    // error, since some messages end in the system's own text.
    struct Row {
        const char* what;
        bool bundle;
        void (*damage)(ResolveTest&, const std::string& entry);
        std::string (*messagePrefix)(ResolveTest&, const std::string& entry);
        bool needsLinks;
    };
    const Row rows[] = {
        {"changed byte in the runtime", false,
         [](ResolveTest& t, const std::string& e) {
             // "the rUntime" is 11 bytes long, like the original, so a comparison of sizes would
             // miss it and only the digest tells.
             test::writeFile(joinPath({e, t.payload->m.runtimeFileName}), "the rUntime");
         },
         [](ResolveTest& t, const std::string& e) {
             return "security warning: " + joinPath({e, t.payload->m.runtimeFileName}) +
                    " failed its integrity check (expected " + t.payload->m.expectedRuntimeChecksum + ", got " +
                    test::sha256Hex("the rUntime") + "); refusing to execute";
         },
         false},
        {"runtime missing", false,
         [](ResolveTest& t, const std::string& e) { ASSERT_TRUE(removeFile(joinPath({e, t.payload->m.runtimeFileName}))); },
         [](ResolveTest&, const std::string& e) {
             return "security warning: cache entry " + e + " has an unexpected file set; refusing to execute";
         },
         false},
        {"extra file", false, [](ResolveTest&, const std::string& e) { test::writeFile(joinPath({e, "extra"}), ""); },
         [](ResolveTest&, const std::string& e) {
             return "security warning: cache entry " + e + " has an unexpected file set; refusing to execute";
         },
         false},
        {"lib a file", false,
         [](ResolveTest&, const std::string& e) {
             ASSERT_TRUE(removeAll(joinPath({e, "lib"})));
             test::writeFile(joinPath({e, "lib"}), "");
         },
         [](ResolveTest&, const std::string& e) {
             return "security warning: cache path " + joinPath({e, "lib"}) +
                    " is not a regular directory; refusing to execute";
         },
         false},
        {"runtime a directory", false,
         [](ResolveTest& t, const std::string& e) {
             // The name stays the same and only its kind changes, so the listing looks right and
             // the refusal has to come from opening the file.
             std::string node = joinPath({e, t.payload->m.runtimeFileName});
             ASSERT_TRUE(removeFile(node));
             ASSERT_TRUE(makeDir(node, 0700));
         },
         [](ResolveTest& t, const std::string& e) {
             return "security warning: cannot safely open " + joinPath({e, t.payload->m.runtimeFileName}) + ": ";
         },
         false},
        {"runtime a symbolic link", false,
         [](ResolveTest& t, const std::string& e) {
             std::string node = joinPath({e, t.payload->m.runtimeFileName});
             // The link leads to the genuine runtime, whose digest would match. The entry must be
             // refused for being a link, not for its content.
             ASSERT_TRUE(renameNoReplace(node, joinPath({t.tmp.path(), "real-node"})));
             std::filesystem::create_symlink(std::filesystem::u8path(joinPath({t.tmp.path(), "real-node"})),
                                             std::filesystem::u8path(node));
         },
         [](ResolveTest& t, const std::string& e) {
             return "security warning: cannot safely open " + joinPath({e, t.payload->m.runtimeFileName}) + ": ";
         },
         true},
        {"regular file named as the key", false,
         [](ResolveTest&, const std::string& e) {
             ASSERT_TRUE(removeAll(e));
             test::writeFile(e, "");
         },
         [](ResolveTest&, const std::string& e) {
             return "security warning: cache path " + e + " is not a regular directory; refusing to execute";
         },
         false},
        {"empty directory at the key", false,
         [](ResolveTest&, const std::string& e) {
             ASSERT_TRUE(removeAll(e));
             ASSERT_TRUE(makeDir(e, 0700));
         },
         [](ResolveTest&, const std::string& e) {
             return "security warning: cache entry " + e + " has an unexpected file set; refusing to execute";
         },
         false},
        {"changed byte in the bundle", true,
         [](ResolveTest&, const std::string& e) { test::writeFile(joinPath({e, "bundle.js"}), "the bundlE"); },
         [](ResolveTest& t, const std::string& e) {
             return "security warning: " + joinPath({e, "bundle.js"}) + " failed its integrity check (expected " +
                    t.payload->m.expectedBundleChecksum + ", got " + test::sha256Hex("the bundlE") +
                    "); refusing to execute";
         },
         false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        if (r.needsLinks && test::windowsTarget()) {
            std::cout << "note: row \"" << r.what << "\" not run: links cannot be made from a Windows test program\n";
            continue;
        }
        ASSERT_TRUE(removeAll(cache.root));
        // Each row starts from an empty cache; a recovery entry left by the row before would
        // otherwise be found and used.
        SetUp();
        test::WarningSink warnings;
        // Brings both kinds down to the path of the file. The runtime's result ends inside the
        // lambda, so files it holds open do not stand in the way when the entry is damaged next.
        auto run = [&]() -> Result<std::string> {
            if (r.bundle) return ensureBundle(cache, payload->m, warnings.sink());
            auto e = ensureRuntime(cache, payload->m, warnings.sink());
            if (!e) return std::unexpected(e.error());
            return e->executable;
        };
        const std::string entry = r.bundle ? bundleEntry() : runtimeEntry();
        const std::string domain = r.bundle ? bundleDomain() : runtimeDomain();
        const std::string kind = r.bundle ? "bundle" : "runtime";
        // Builds the intact entry that the row then damages.
        ASSERT_TRUE(run());
        r.damage(*this, entry);
        // An ASSERT inside `damage` returns only from that lambda, so a failed setup has to be
        // noticed here to stop the test.
        if (HasFatalFailure()) return;
        auto damagedBefore = test::treeSnapshot(domain);
        // Asks the verifier directly for its finding on the damaged entry. The warning must later
        // quote this text in full, while the row's prefix checks the text itself.
        std::string expected =
            r.bundle ? message(verifyBundleEntry(entry, payload->m)) : message(verifyRuntimeEntry(entry, payload->m));
        EXPECT_TRUE(expected.starts_with(r.messagePrefix(*this, entry))) << expected;

        auto rebuilt = run();
        ASSERT_TRUE(rebuilt) << message(rebuilt);
        // Cuts off the file name: what is left is the directory the entry was built in.
        std::string recovery = rebuilt->substr(0, rebuilt->rfind(pathSeparator));
        std::string recoveryPrefix = entry + ".recovered-";
        ASSERT_TRUE(recovery.starts_with(recoveryPrefix)) << recovery;
        EXPECT_TRUE(isLowerHex(recovery.substr(recoveryPrefix.size()), 16)) << recovery;
        EXPECT_EQ(warnings.take(), "security warning: cached " + kind + " failed validation (" + expected +
                                       "); rebuilding from embedded assets into " + recovery + "\n");
        // The damaged entry is left exactly as it was.
        auto after = test::treeSnapshot(domain);
        for (const auto& [path, line] : damagedBefore) {
            // The separator matters: "<key>.recovered-..." also starts with the entry's path, but
            // lies beside it and not inside it.
            if (path.starts_with(entry + pathSeparator) || path == entry) {
                // A path missing from `after` reads as an empty line through operator[], so a
                // deleted file fails here just as a changed one does.
                EXPECT_EQ(after[path], line) << path;
            }
        }

        auto next = run();
        ASSERT_TRUE(next) << message(next);
        // The damaged exact entry is still looked at first and fails again, yet the recovery entry
        // verifies, so there is neither a warning nor another build.
        EXPECT_EQ(*next, *rebuilt);
        EXPECT_EQ(warnings.take(), "");
        EXPECT_EQ(test::treeSnapshot(domain), after);
    }
}

// The name for a new entry depends on whether the exact path is taken, not on whether some
// candidate failed. Here only a recovery name exists, so the rebuild goes to the exact path,
// though it still warns.
TEST_F(ResolveTest, DamagedRecoveryEntryAloneIsRebuiltAtTheExactPath) {
    test::WarningSink warnings;
    std::string recovery = runtimeEntry() + ".recovered-00000000000000aa";
    // An empty directory is enough to be a candidate that fails: it has the right name but lacks
    // the runtime.
    ASSERT_TRUE(makeDir(recovery, 0700));
    auto got = ensureRuntime(cache, payload->m, warnings.sink());
    ASSERT_TRUE(got) << message(got);
    EXPECT_EQ(got->executable, joinPath({runtimeEntry(), payload->m.runtimeFileName}));
    EXPECT_EQ(warnings.take(), "security warning: cached runtime failed validation (security warning: cache entry " +
                                   recovery + " has an unexpected file set; refusing to execute); rebuilding from "
                                   "embedded assets into " + runtimeEntry() + "\n");
}

TEST_F(ResolveTest, WarningQuotesTheFirstCandidatesError) {
    test::WarningSink warnings;
    // Exact entry: a file; recovery entries: an empty directory and one with
    // a stray file. The exact entry's error is quoted.
    test::writeFile(runtimeEntry(), "");
    // Made in reverse order, 1 before 0, so that the order of creation cannot pass for the order
    // of names.
    ASSERT_TRUE(makeDir(runtimeEntry() + ".recovered-0000000000000001", 0700));
    ASSERT_TRUE(makeDir(runtimeEntry() + ".recovered-0000000000000000", 0700));
    test::writeFile(joinPath({runtimeEntry() + ".recovered-0000000000000000", "x"}), "");
    auto got = ensureRuntime(cache, payload->m, warnings.sink());
    ASSERT_TRUE(got) << message(got);
    std::string warning = warnings.take();
    // Only the start is compared, because the warning goes on with the random name of the new
    // recovery entry.
    EXPECT_TRUE(warning.starts_with("security warning: cached runtime failed validation (security warning: cache path " +
                                    runtimeEntry() + " is not a regular directory; refusing to execute)"))
        << warning;

    // Without the exact entry, the lowest recovery name's error is quoted.
    // The entry built above holds its files open (on Windows nothing can
    // remove them meanwhile): let go of it first.
    got = std::unexpected(Error("let go"));
    ASSERT_TRUE(removeAll(cache.root));
    SetUp();
    ASSERT_TRUE(makeDir(runtimeEntry() + ".recovered-0000000000000001", 0700));
    ASSERT_TRUE(makeDir(runtimeEntry() + ".recovered-0000000000000000", 0700));
    // With "lib" beside it, the stray "x" is named in the message. The other recovery directory is
    // empty and would give the general "unexpected file set" text, so the warning shows which of
    // the two was quoted.
    ASSERT_TRUE(makeDir(joinPath({runtimeEntry() + ".recovered-0000000000000000", "lib"}), 0700));
    test::writeFile(joinPath({runtimeEntry() + ".recovered-0000000000000000", "x"}), "");
    ASSERT_TRUE(ensureRuntime(cache, payload->m, warnings.sink()));
    warning = warnings.take();
    // The exact path is free this time, so the quote can only come from a recovery entry, and it
    // must be the one ending in 0.
    EXPECT_TRUE(warning.starts_with("security warning: cached runtime failed validation (security warning: cache entry " +
                                    runtimeEntry() + ".recovered-0000000000000000 contains unexpected file \"x\"; "
                                    "refusing to execute)"))
        << warning;
}

// Each recovery entry's use lock is a byte of the key's lock file past the
// build lock; no other name has one.
TEST(UseLockOffset, OnlyRecoveryEntriesOfTheKeyHaveOne) {
    const std::string key(64, 'a');
    struct Row {
        std::string name;
        std::optional<std::uint64_t> offset;
    };
    const Row rows[] = {
        {key + ".recovered-0000000000000000", 1},
        {key + ".recovered-0000000000000007", 2},
        {key + ".recovered-ffffffffffffffff", 1 + (~std::uint64_t{0} >> 2)},
        {key, std::nullopt},
        {key + ".recovered-FFFFFFFFFFFFFFFF", std::nullopt},
        {key + ".recovered-0123456789abcde", std::nullopt},
        {key + ".staging-1", std::nullopt},
        {std::string(64, 'b') + ".recovered-0000000000000000", std::nullopt},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(useLockOffset(key, r.name), r.offset);
    }
}

}  // namespace
}  // namespace wexil
