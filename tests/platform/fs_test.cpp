// The file-system contract, built for both targets. Links are planted with
// links.h; where Wine cannot show a link the way Windows would, the case
// skips with the reason.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>

#include "platform/fs.h"
#include "support/links.h"
#include "platform/safe_open.h"
#include "support/support.h"

namespace wexil {
namespace {

using namespace std::string_literals;

// The span only views the characters, so the string must outlive it. The terminating zero is left
// out: "hello, world" yields 12 bytes, the size the first test expects from stat().
std::span<const std::byte> bytesOf(std::string_view s) { return std::as_bytes(std::span(s.data(), s.size())); }

// Follows one file from creation to a second close. Steps that later lines depend on use ASSERT,
// which leaves the test before a failed result is dereferenced.
TEST(CreateExclusive, WritesSyncsAndCloses) {
    test::TempDir dir;
    const std::string path = dir / "new";
    auto f = createExclusive(path, 0600);
    ASSERT_TRUE(f) << f.error().message();
    EXPECT_TRUE(f->isOpen());
    EXPECT_EQ(f->path(), path);
    ASSERT_TRUE(f->writeAll(bytesOf("hello, world")));
    ASSERT_TRUE(f->sync());
    // The size is asked of the open file, not of the path, and before close() ends the use of the
    // handle.
    auto info = f->stat();
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->isRegular());
    EXPECT_EQ(info->size, 12);
    ASSERT_TRUE(f->close());
    EXPECT_FALSE(f->isOpen());
    EXPECT_EQ(test::readFile(path), "hello, world");

    // A closed file reports an error instead of touching a stale handle.
    EXPECT_FALSE(f->close());
}

// Positioned reads: each starts at its own offset, stops at the end of the
// file, and leaves the position that read() uses where it was.
TEST(OpenForReading, ReadAtReadsFromTheOffsetUpToTheEnd) {
    test::TempDir dir;
    const std::string path = dir / "data";
    test::writeFile(path, "0123456789");
    auto f = openForReading(path);
    ASSERT_TRUE(f) << f.error().message();
    struct ReadCase {
        const char* what;
        std::int64_t offset;
        std::size_t size;
        std::string want;
    };
    // The file holds 10 bytes. Asking for 8 at offset 7 gives the 3 that are left, "789". Offsets
    // 10 and 20 lie at and beyond the end; both must succeed with zero bytes rather than fail. The
    // last row goes back to 0, so a read that depended on where the one before it stopped would
    // show.
    const ReadCase cases[] = {
        {"inside", 3, 4, "3456"},
        {"running past the end", 7, 8, "789"},
        {"at the end", 10, 4, ""},
        {"past the end", 20, 4, ""},
        {"back at the start", 0, 2, "01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::byte> buf(c.size);
        auto got = f->readAt(c.offset, buf);
        ASSERT_TRUE(got) << got.error().message();
        // Only the first *got bytes count. A short read leaves the rest of the buffer at the zeros
        // the vector started with, and comparing those too would fail the rows near the end.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf.data()), *got), c.want);
    }
    // The last positioned read took 2 bytes at offset 0. Had it moved the shared position, this
    // read would return "2345" instead of "0123".
    std::vector<std::byte> buf(4);
    auto got = f->read(buf);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf.data()), *got), "0123");

    const std::string missing = dir / "missing";
    auto absent = openForReading(missing);
    ASSERT_FALSE(absent);
    EXPECT_TRUE(absent.error().isNotFound()) << absent.error().message();
    // rfind with position 0 tests for a prefix. The operation and the path as given are fixed; the
    // text after the colon is left open here.
    EXPECT_EQ(absent.error().message().rfind("open " + missing + ": ", 0), 0u) << absent.error().message();
}

// An exclusive create must fail with "exists" for whatever holds the name, be it a file, a
// directory or a link, even one that leads nowhere. Each row also checks that the failed call
// changed nothing.
TEST(CreateExclusive, RefusesAnythingAtTheNameAndLeavesItAlone) {
    test::TempDir dir;
    test::writeFile(dir / "target", "target content");
    ASSERT_TRUE(makeDir(dir / "targetdir", 0700));
    test::writeFile(joinPath({dir.path(), "targetdir", "inside"}), "inside");

    test::writeFile(dir / "file", "precious");
    ASSERT_TRUE(makeDir(dir / "dir", 0700));

    std::vector<std::string> skipped;
    // A failed ASSERT in here returns from the lambda only, so the rows after it still run. The
    // callback runs after the refusal and checks that what stood at the name is as it was.
    auto tryRow = [&](const char* name, const std::string& path, const std::function<void()>& untouched) {
        SCOPED_TRACE(name);
        auto f = createExclusive(path, 0600);
        ASSERT_FALSE(f) << "created over " << name;
        EXPECT_TRUE(f.error().isExists()) << f.error().message();
        untouched();
    };
    tryRow("regular file", dir / "file", [&] { EXPECT_EQ(test::readFile(dir / "file"), "precious"); });
    tryRow("directory", dir / "dir", [&] {
        auto st = lstatPath(dir / "dir");
        ASSERT_TRUE(st);
        EXPECT_TRUE(st->isDir());
    });

    struct LinkRow {
        const char* name;
        std::string target;
        bool toDir;
    };
    // The dangling row matters because a create that followed the link would find nothing at the
    // target and succeed, making "nothing" outside the name it was given. No earlier step may
    // therefore create that target.
    const LinkRow links[] = {
        {"link to a file", dir / "target", false},
        {"link to a directory", dir / "targetdir", true},
        {"dangling link", dir / "nothing", false},
    };
    int i = 0;
    for (const auto& l : links) {
        // The counter also moves on for rows that are skipped, so each link gets a name of its
        // own: link0, link1, link2.
        std::string path = dir / ("link" + std::to_string(i++));
        auto planted = test::plantSymlink(l.target, path, l.toDir);
        // If the system does not show a link here, the create would be tried against something
        // else and prove nothing about links. The row is noted with its reason and the others go
        // on.
        if (planted.seen != test::LinkSeen::reparse) {
            skipped.push_back(std::string(l.name) + ": " + planted.how);
            continue;
        }
        // The mode is compared with its own earlier value and not with modeSymlink, because Wine
        // can show a link as a reparse point that does not read as a symlink.
        auto before = lstatPath(path);
        ASSERT_TRUE(before) << before.error().message();
        tryRow(l.name, path, [&] {
            auto st = lstatPath(path);
            ASSERT_TRUE(st);
            EXPECT_EQ(st->mode, before->mode);
            EXPECT_EQ(*hasReparsePoint(path), ReparseState::reparsePoint);
            // Nothing was written through the link.
            EXPECT_EQ(test::readFile(dir / "target"), "target content");
            EXPECT_EQ(test::readFile(joinPath({dir.path(), "targetdir", "inside"})), "inside");
            EXPECT_FALSE(lstatPath(dir / "nothing")) << "the dangling link's target was created";
        });
    }
    // GTEST_SKIP leaves the test at once, so it has to wait until the rows that can run have run.
    // A failure recorded before it still makes the test fail.
    if (!skipped.empty()) {
        std::string why;
        for (const auto& s : skipped) why += s + "; ";
        GTEST_SKIP() << "link rows not run: " << why;
    }
}

// An empty directory is the telling target: a plain POSIX rename() of a directory onto it succeeds
// and silently replaces it. Here both targets must give "exists", with source and target
// unchanged.
TEST(RenameNoReplace, NeverReplacesAnExistingEmptyDirectoryOrFile) {
    test::TempDir dir;
    const std::string from = dir / "stage";
    ASSERT_TRUE(makeDir(from, 0700));
    test::writeFile(joinPath({from, "node"}), "runtime");

    const std::string emptyDir = dir / "emptydir";
    ASSERT_TRUE(makeDir(emptyDir, 0700));
    const std::string file = dir / "file";
    test::writeFile(file, "keep");

    // The same source serves both targets and the successful rename further down, so a refusal
    // must leave it whole under its old name.
    for (const auto& target : {emptyDir, file}) {
        SCOPED_TRACE(target);
        auto r = renameNoReplace(from, target);
        ASSERT_FALSE(r) << "renamed onto " << target;
        EXPECT_TRUE(r.error().isExists()) << r.error().message();
        EXPECT_EQ(test::readFile(joinPath({from, "node"})), "runtime");
    }
    // An empty listing also rules out that the source was moved into the directory instead of onto
    // it.
    auto stillEmpty = listDir(emptyDir);
    ASSERT_TRUE(stillEmpty);
    EXPECT_TRUE(stillEmpty->empty());
    EXPECT_EQ(test::readFile(file), "keep");

    const std::string fresh = dir / "entry";
    ASSERT_TRUE(renameNoReplace(from, fresh));
    EXPECT_EQ(test::readFile(joinPath({fresh, "node"})), "runtime");
    EXPECT_TRUE(lstatPath(from).error().isNotFound());

    auto missing = renameNoReplace(dir / "absent", dir / "other");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().isNotFound());
}

// Removal is judged by the end state: success means that nothing is left at the path, whether or
// not something was there before.
TEST(RemoveAll, RemovesATreeAndMissingIsSuccess) {
    test::TempDir dir;
    const std::string root = dir / "stage";
    ASSERT_TRUE(makeDirAll(joinPath({root, "lib", "deep", "er"}), 0700));
    test::writeFile(joinPath({root, "node"}), "x");
    test::writeFile(joinPath({root, "lib", "a.so"}), "y");
    test::writeFile(joinPath({root, "lib", "deep", "er", "z"}), "z");
    // A read-only file and directory do not stop the removal.
    ASSERT_TRUE(setMode(joinPath({root, "lib", "a.so"}), 0400));
    // On POSIX systems an ordinary user needs write permission on a directory to unlink its
    // entries. "er" inside "deep" would therefore stay, and the whole tree with it, if the removal
    // did no more than try to unlink.
    ASSERT_TRUE(setMode(joinPath({root, "lib", "deep"}), 0500));

    auto r = removeAll(root);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(lstatPath(root).error().isNotFound());

    // Three kinds of absence count as success: a name already removed, a path whose parents are
    // missing as well, and the empty path. Cleanup code can thus call removeAll without looking
    // first, and call it twice.
    EXPECT_TRUE(removeAll(root));
    EXPECT_TRUE(removeAll(joinPath({dir.path(), "no", "such", "parent"})));
    EXPECT_TRUE(removeAll(""));

    test::writeFile(dir / "plain", "p");
    EXPECT_TRUE(removeAll(dir / "plain"));
    EXPECT_TRUE(lstatPath(dir / "plain").error().isNotFound());
}

// The directory outside the tree has a file at the top and one in a subfolder, so a removal that
// went through a link would show as a loss at either depth.
TEST(RemoveAll, RemovesLinksAsLinksAndKeepsWhatTheyPointAt) {
    test::TempDir dir;
    const std::string outside = dir / "outside";
    ASSERT_TRUE(makeDir(outside, 0700));
    test::writeFile(joinPath({outside, "one"}), "1");
    ASSERT_TRUE(makeDir(joinPath({outside, "sub"}), 0700));
    test::writeFile(joinPath({outside, "sub", "two"}), "2");
    test::writeFile(dir / "outsidefile", "f");

    const std::string stage = dir / "stage";
    ASSERT_TRUE(makeDir(stage, 0700));
    test::writeFile(joinPath({stage, "own"}), "own");
    auto dirLink = test::plantSymlink(outside, joinPath({stage, "dirlink"}), true);
    auto fileLink = test::plantSymlink(dir / "outsidefile", joinPath({stage, "filelink"}), false);
    // A link as the path itself is removed as the link, too.
    auto topLink = test::plantSymlink(outside, dir / "toplink", true);
    // Only the directory link decides whether the test can go on. The file link is judged
    // separately below, since Wine may show one and not the other.
    if (dirLink.seen != test::LinkSeen::reparse) GTEST_SKIP() << "no directory link: " << dirLink.how;

    // Both results are kept and asserted only at the end. Under Wine the calls may fail, and the
    // check that nothing outside was lost has to run even then.
    auto r = removeAll(stage);
    auto top = removeAll(dir / "toplink");

    // Whatever this system does with links, nothing outside the tree is lost.
    EXPECT_EQ(test::readFile(joinPath({outside, "one"})), "1");
    EXPECT_EQ(test::readFile(joinPath({outside, "sub", "two"})), "2");
    // A link that the system does not show as one cannot be told from a
    // file (Wine shows a Linux link to a file that way, and deletes its
    // target when asked to delete it).
    if (fileLink.seen == test::LinkSeen::reparse) {
        EXPECT_EQ(test::readFile(dir / "outsidefile"), "f");
    }

    // This skip stands after the checks on the outside files, so those run on every system where
    // the directory link could be seen; only the removal of the links themselves goes unchecked.
    if (test::underWine()) {
        GTEST_SKIP() << "Wine removes the target of a Linux link instead of the link (RemoveDirectoryW and "
                        "DeleteFileW act on the target), so the link's own removal cannot be checked here; the "
                        "directory outside the tree kept its files";
    }
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_TRUE(top) << top.error().message();
    EXPECT_TRUE(lstatPath(stage).error().isNotFound());
    EXPECT_TRUE(lstatPath(dir / "toplink").error().isNotFound()) << topLink.how;
    EXPECT_EQ(fileLink.seen, test::LinkSeen::reparse) << fileLink.how;
}

TEST(ListDir, SortedByBytesWithoutDotEntries) {
    test::TempDir dir;
    // No two names differ only in letter case: Windows would see one file.
    for (const char* name : {"b", "a", "C", "_", "a.b", "\xc3\xa4", "A1", "~"}) {
        auto f = createExclusive(dir / name, 0600);
        ASSERT_TRUE(f) << name << ": " << f.error().message();
    }
    ASSERT_TRUE(makeDir(dir / "sub", 0700));
    auto names = listDir(dir.path());
    ASSERT_TRUE(names) << names.error().message();
    // The order is that of unsigned bytes: capitals (0x41, 0x43), "_" (0x5F), small letters (0x61
    // and up), "~" (0x7E), then 0xC3. Compared as signed values, 0xC3 would be negative and come
    // first. A name sorts before a longer one that begins with it, so "a" precedes "a.b".
    const std::vector<std::string> want = {"A1", "C", "_", "a", "a.b", "b", "sub", "~", "\xc3\xa4"};
    EXPECT_EQ(*names, want);

    auto empty = listDir(dir / "sub");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    auto missing = listDir(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().isNotFound()) << missing.error().message();
}

// A folder below a root is reached one component at a time, none through a
// link: a folder swapped for a link to a copy of itself is refused wherever
// it stands on the way, never followed.
TEST(ListFolderBelow, RefusesALinkOnTheWay) {
    test::TempDir dir;
    const std::string copy = dir / "copy";
    // The copy has the same b/c/f below it as root/a. A link to it that was followed would give a
    // perfectly good listing, so only the refusal tells the two behaviours apart.
    ASSERT_TRUE(makeDirAll(joinPath({copy, "b", "c"}), 0700));
    test::writeFile(joinPath({copy, "b", "c", "f"}), "x");
    const std::string root = dir / "root";
    ASSERT_TRUE(makeDirAll(joinPath({root, "a", "b", "c"}), 0700));
    test::writeFile(joinPath({root, "a", "b", "c", "f"}), "x");
    test::writeFile(joinPath({root, "a", "file"}), "x");

    auto listed = listFolderBelow(root, "a/b/c");
    ASSERT_TRUE(listed) << listed.error().message();
    EXPECT_EQ(*listed, std::vector<std::string>{"f"});
    // An empty folder name stands for the root itself. The expected list is just "a" because the
    // links that the rows add to root are not planted yet.
    auto top = listFolderBelow(root, "");
    ASSERT_TRUE(top) << top.error().message();
    EXPECT_EQ(*top, std::vector<std::string>{"a"});

    struct Row {
        const char* what;
        std::string link;    // made a link to `target`, below `root`
        std::string target;
        std::string listedRoot;
        std::string folder;
        std::string refused;  // the path the error names
    };
    const std::string linkedRoot = dir / "linked-root";
    // The refused path is the component where the descent stopped, not the folder asked for. In
    // the second row "a2/b/c" is requested, and the error names root/a2, the link itself. Only the
    // first row lists from another root, since there the root is what is linked.
    const Row rows[] = {
        {"the root itself", linkedRoot, root, linkedRoot, "a/b/c", linkedRoot},
        {"a folder on the way", joinPath({root, "a2"}), copy, root, "a2/b/c", joinPath({root, "a2"})},
        {"the folder listed", joinPath({root, "a", "c2"}), joinPath({copy, "b", "c"}), root, "a/c2", joinPath({root, "a", "c2"})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto planted = test::plantSymlink(row.target, row.link, true);
        // Skipping here ends the whole test, including the plain FolderWalk checks after the loop,
        // not just this row.
        if (planted.seen != test::LinkSeen::reparse) GTEST_SKIP() << planted.how;
        auto refused = listFolderBelow(row.listedRoot, row.folder);
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().is(errNotPlainFolder)) << refused.error().message();
        EXPECT_TRUE(refused.error().message().starts_with("open " + row.refused + ": ")) << refused.error().message();
        // A walk refuses it the same way, also after a folder beside it
        // left descriptors open on the way.
        FolderWalk walk(row.listedRoot);
        // In the first row the root is the link, so no folder beside the refused one could be
        // listed. In the last row "a/b" shares its parent "a" with "a/c2", so the walk meets the
        // link from a folder it has already been through.
        if (row.listedRoot == root) {
            auto beside = walk.list("a/b");
            ASSERT_TRUE(beside) << beside.error().message();
            EXPECT_EQ(beside->names, std::vector<std::string>{"c"});
        }
        auto walked = walk.list(row.folder);
        ASSERT_FALSE(walked);
        EXPECT_TRUE(walked.error().is(errNotPlainFolder)) << walked.error().message();
        EXPECT_TRUE(walked.error().message().starts_with("open " + row.refused + ": ")) << walked.error().message();
    }
    // A walk lists folders in any order, each as it stands, the same folder
    // again included.
    FolderWalk walk(root);
    // The order goes down, up, to the root, down again and halfway up, so no listing may depend on
    // where the one before it ended.
    for (const char* folder : {"a/b/c", "a", "", "a/b/c", "a/b"}) {
        SCOPED_TRACE(folder);
        auto listed = walk.list(folder);
        ASSERT_TRUE(listed) << listed.error().message();
        // The walk is compared with a fresh listing and not with fixed names, because root and
        // root/a now also hold the links planted by the rows.
        EXPECT_EQ(listed->names, *listFolderBelow(root, folder));
        EXPECT_EQ(listed->owner, OwnerProblem::none);
    }
    // A file where a folder belongs is refused the same way.
    auto file = listFolderBelow(root, "a/file");
    ASSERT_FALSE(file);
    EXPECT_TRUE(file.error().is(errNotPlainFolder)) << file.error().message();
    // A missing folder is "not found", distinct from errNotPlainFolder, so a caller can tell
    // absence from something that is there but refused.
    auto missing = listFolderBelow(root, "a/none");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().isNotFound()) << missing.error().message();
}

// In the mode word a regular file has no type bit at all, so masking gives 0, while a directory or
// a link gives exactly its own bit. The tests for types compare the whole masked value, so a stray
// second type bit would fail.
TEST(Stat, TypesOfPathsAndLinks) {
    test::TempDir dir;
    test::writeFile(dir / "file", "12345");
    ASSERT_TRUE(makeDir(dir / "dir", 0700));

    auto file = lstatPath(dir / "file");
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->isRegular());
    EXPECT_EQ(file->size, 5);
    EXPECT_EQ(file->mode & modeTypeMask, 0u);

    auto d = lstatPath(dir / "dir");
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->isDir());
    EXPECT_FALSE(d->isRegular());
    EXPECT_EQ(d->mode & modeTypeMask, modeDir);

    auto missing = lstatPath(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().isNotFound());
    EXPECT_TRUE(statPath(dir / "missing").error().isNotFound());

    auto link = test::plantSymlink(dir / "dir", dir / "link", true);
    if (link.seen != test::LinkSeen::reparse) GTEST_SKIP() << "no visible link: " << link.how;
    auto l = lstatPath(dir / "link");
    ASSERT_TRUE(l) << l.error().message();
    if (test::underWine() && !l->isSymlink()) {
        GTEST_SKIP() << "Wine reports a Linux link as a reparse point without a link tag, so it reads as "
                        "a directory";
    }
    EXPECT_EQ(l->mode & modeTypeMask, modeSymlink);
    // The same path gives two answers: lstatPath describes the link, statPath the directory it
    // leads to.
    auto followed = statPath(dir / "link");
    ASSERT_TRUE(followed);
    EXPECT_EQ(followed->mode & modeTypeMask, modeDir);
}

// Only write bits are compared, since Windows keeps no finer permissions: its mode word gives 0444
// for a read-only file and 0666 for any other, never the 0400 or 0600 set here. Exact comparisons
// would fail there.
TEST(SetMode, OwnerWriteBitIsTheReadOnlyAttribute) {
    test::TempDir dir;
    const std::string path = dir / "f";
    test::writeFile(path, "x");
    ASSERT_TRUE(setMode(path, 0400));
    auto ro = lstatPath(path);
    ASSERT_TRUE(ro);
    EXPECT_EQ(ro->mode & 0222, 0u);
    ASSERT_TRUE(setMode(path, 0600));
    auto rw = lstatPath(path);
    ASSERT_TRUE(rw);
    EXPECT_NE(rw->mode & 0200, 0u);
    EXPECT_TRUE(setMode(dir / "missing", 0600).error().isNotFound());
}

TEST(MakeDirAll, CreatesParentsAndAcceptsExistingDirectories) {
    test::TempDir dir;
    const std::string deep = joinPath({dir.path(), "a", "b", "c"});
    ASSERT_TRUE(makeDirAll(deep, 0700));
    EXPECT_TRUE(lstatPath(deep)->isDir());
    // An existing directory is success, also when the path ends in a separator and so has an empty
    // last component.
    EXPECT_TRUE(makeDirAll(deep, 0700));
    EXPECT_TRUE(makeDirAll(deep + pathSeparator, 0700));

    test::writeFile(dir / "file", "x");
    // Success for something that exists is limited to directories. A file at the path, or in the
    // place of a parent, must fail and keep its content; which error it gives is not fixed here.
    auto onFile = makeDirAll(dir / "file", 0700);
    EXPECT_FALSE(onFile);
    auto underFile = makeDirAll(joinPath({dir.path(), "file", "sub"}), 0700);
    EXPECT_FALSE(underFile);
    EXPECT_EQ(test::readFile(dir / "file"), "x");

    auto made = makeDir(dir / "one", 0700);
    ASSERT_TRUE(made);
    // Unlike makeDirAll, makeDir reports an existing directory as an error, so a caller can tell
    // whether it was the one that made it.
    auto again = makeDir(dir / "one", 0700);
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().isExists());
}

// The name is the prefix followed by a 32-bit unsigned number in plain decimal, and the directory
// already exists when the call returns.
TEST(MakeUniqueDir, RandomDecimalSuffixes) {
    test::TempDir dir;
    const std::string prefix = std::string(64, 'f') + ".staging-";
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        auto p = makeUniqueDir(dir.path(), prefix);
        ASSERT_TRUE(p) << p.error().message();
        // The extra 1 skips the separator between the parent path and the new name.
        std::string name = p->substr(dir.path().size() + 1);
        ASSERT_EQ(name.rfind(prefix, 0), 0u) << name;
        std::string digits = name.substr(prefix.size());
        ASSERT_FALSE(digits.empty());
        EXPECT_LE(digits.size(), 10u);
        // No leading zeros, so each number has a single spelling; a lone "0" is allowed.
        EXPECT_TRUE(digits == "0" || digits[0] != '0') << digits;
        EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << digits;
        // The length limit alone is not enough: ten digits would also admit 9999999999, which is
        // above the 32-bit maximum of 4294967295.
        EXPECT_LE(std::stoull(digits), 4294967295ull);
        EXPECT_TRUE(lstatPath(*p)->isDir());
        seen.insert(name);
    }
    // A set drops duplicates, so 20 entries mean that no two calls returned the same name.
    EXPECT_EQ(seen.size(), 20u);

    // A missing parent is reported and not created, in contrast to makeDirAll.
    auto noParent = makeUniqueDir(dir / "missing", "x.");
    ASSERT_FALSE(noParent);
    EXPECT_TRUE(noParent.error().isNotFound()) << noParent.error().message();
}

TEST(Paths, NulIsInvalidArgumentEverywhere) {
    test::TempDir dir;
    // The s suffix is needed: it makes a string of two characters, NUL and "x". As a plain literal
    // the text would end at the NUL and nothing would be appended, leaving a valid path.
    const std::string bad = dir.path() + "\0x"s;
    struct OpCase {
        const char* name;
        std::function<Error()> op;
        std::string context;  // the operation and the path as given
    };
    // The prefixes name the basic operation, not the function called: makeDirAll says "mkdir",
    // removeAll "remove" and listDir "open". A rename names both paths, whichever of them is bad.
    const OpCase ops[] = {
        {"createExclusive", [&] { return createExclusive(bad, 0600).error(); }, "create " + bad},
        {"makeDir", [&] { return makeDir(bad, 0700).error(); }, "mkdir " + bad},
        {"makeDirAll", [&] { return makeDirAll(bad, 0700).error(); }, "mkdir " + bad},
        {"setMode", [&] { return setMode(bad, 0700).error(); }, "chmod " + bad},
        {"renameNoReplace from", [&] { return renameNoReplace(bad, dir / "x").error(); },
         "rename " + bad + " to " + (dir / "x")},
        {"renameNoReplace to", [&] { return renameNoReplace(dir.path(), bad).error(); },
         "rename " + dir.path() + " to " + bad},
        {"removeFile", [&] { return removeFile(bad).error(); }, "remove " + bad},
        {"removeAll", [&] { return removeAll(bad).error(); }, "remove " + bad},
        {"lstatPath", [&] { return lstatPath(bad).error(); }, "lstat " + bad},
        {"statPath", [&] { return statPath(bad).error(); }, "stat " + bad},
        {"listDir", [&] { return listDir(bad).error(); }, "open " + bad},
    };
    const Error invalid = invalidArgument();
    for (const auto& c : ops) {
        SCOPED_TRACE(c.name);
        Error e = c.op();
        // The strings are compared at full length, NUL included, so a message that was cut off at
        // the NUL on its way would fail.
        EXPECT_EQ(e.message(), c.context + ": " + invalid.message());
        EXPECT_TRUE(e.has(Condition::invalidArgument));
        // The outer error carries the context and the cause keeps the bare code. The ASSERT guards
        // the dereference on the next line.
        ASSERT_NE(e.cause(), nullptr);
        EXPECT_EQ(e.cause()->code(), invalid.code());
    }
    // The directory (what the path would name if cut at the NUL) survived.
    EXPECT_TRUE(lstatPath(dir.path())->isDir());
}

// removeFile takes one entry and does not descend: an empty directory goes, a full one is refused
// with its content kept. A missing path is an error here, where removeAll calls it success.
TEST(RemoveFile, FilesLinksAndEmptyDirectories) {
    test::TempDir dir;
    test::writeFile(dir / "f", "x");
    ASSERT_TRUE(removeFile(dir / "f"));
    EXPECT_TRUE(lstatPath(dir / "f").error().isNotFound());
    ASSERT_TRUE(makeDir(dir / "d", 0700));
    ASSERT_TRUE(removeFile(dir / "d"));
    EXPECT_TRUE(removeFile(dir / "gone").error().isNotFound());

    ASSERT_TRUE(makeDir(dir / "full", 0700));
    test::writeFile(joinPath({dir.path(), "full", "x"}), "x");
    EXPECT_FALSE(removeFile(dir / "full"));
    EXPECT_EQ(test::readFile(joinPath({dir.path(), "full", "x"})), "x");
}

// The directory differs from one user and system to another, so the test fixes only that the path
// is absolute.
TEST(UserCacheDir, IsAbsolute) {
    auto d = userCacheDir();
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_TRUE(isAbsolutePath(*d)) << *d;
}

}  // namespace
}  // namespace wexil
