#include <gtest/gtest.h>

#include <atomic>

#include "support/unpack_fixture.h"
#include "manifest/payload_format.h"
#include "unpack/inflate.h"
#include "platform/fs_seams.h"

namespace wexil {
namespace {

using test::message;
using test::tarEnd;
using test::tarFile;
using test::TarHeaderSpec;
using test::tarPart;

std::span<const std::byte> bytes(const std::string& s) { return std::as_bytes(std::span(s.data(), s.size())); }

// Owner-only permission bits as this target reports them (POSIX only).
std::uint32_t permOf(const std::string& path) {
    auto info = lstatPath(path);
    EXPECT_TRUE(info) << path;
    return info ? (info->mode & modePermMask) : 0;
}

TEST(GunzipToFile, WritesHashesAndSetsTheMode) {
    test::TempDir tmp;
    std::string content(300000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 % 251);
    const std::string gz = test::gzipString(content) + test::gzipString("tail");
    auto got = gunzipToFile(bytes(gz), tmp.path(), "node", 0700, static_cast<std::int64_t>(content.size() + 4), payloadMinPieceSize);
    ASSERT_TRUE(got) << message(got);
    EXPECT_EQ(got->path, tmp / "node");
    EXPECT_EQ(got->checksum, test::sha256Hex(content + "tail"));
    EXPECT_EQ(got->size, static_cast<std::int64_t>(content.size() + 4));
    EXPECT_EQ(test::readFile(got->path), content + "tail");
    if (!test::windowsTarget()) {
        EXPECT_EQ(permOf(got->path), 0700u);
    }

    auto bundle = gunzipToFile(bytes(test::gzipString("js")), tmp.path(), "bundle.js", 0600, 2, payloadMinPieceSize);
    ASSERT_TRUE(bundle) << message(bundle);
    if (!test::windowsTarget()) {
        EXPECT_EQ(permOf(bundle->path), 0600u);
    }
}

TEST(GunzipToFile, SomethingAtTheNameIsLeftAlone) {
    test::TempDir tmp;
    test::writeFile(tmp / "file", "keep");
    ASSERT_TRUE(makeDir(tmp / "dir", 0700));
    test::writeFile(tmp / "dir" + pathSeparator + "inner", "inner");
    const std::string gz = test::gzipString("new");
    for (const char* name : {"file", "dir"}) {
        SCOPED_TRACE(name);
        auto got = gunzipToFile(bytes(gz), tmp.path(), name, 0700, 3, payloadMinPieceSize);
        ASSERT_FALSE(got);
        EXPECT_TRUE(got.error().isExists()) << message(got);
    }
    EXPECT_EQ(test::readFile(tmp / "file"), "keep");
    EXPECT_EQ(test::readFile(tmp / "dir" + pathSeparator + "inner"), "inner");
}

TEST(GunzipToFile, DamagedStreamRemovesThePartialFile) {
    test::TempDir tmp;
    std::string big(200000, 'a');
    std::string gz = test::gzipString(big);
    gz[gz.size() - 8] ^= 0x10;  // CRC-32
    auto got = gunzipToFile(bytes(gz), tmp.path(), "node", 0700, static_cast<std::int64_t>(big.size()), payloadMinPieceSize);
    EXPECT_EQ(message(got), "gzip: incorrect data check");
    EXPECT_TRUE(test::names(tmp.path()).empty());

    // A blob that is no gzip at all creates nothing.
    auto bad = gunzipToFile(bytes(std::string("not gzip")), tmp.path(), "node", 0700, 8, payloadMinPieceSize);
    EXPECT_EQ(message(bad), "gzip: invalid header");
    EXPECT_TRUE(test::names(tmp.path()).empty());
}

// Storage that loses a write and says so to the first flush only, as Linux
// reports a failed write-back once; the writes made before that flush are
// counted.
std::atomic<int> writesSeen{0};
std::atomic<int> syncsSeen{0};
std::atomic<int> writesBeforeFailedSync{-1};

[[nodiscard]] Status countWrite(const std::string&) {
    ++writesSeen;
    return ok();
}

[[nodiscard]] Status failFirstSync(const std::string&) {
    if (syncsSeen.fetch_add(1) != 0) return ok();
    writesBeforeFailedSync = writesSeen.load();
    return std::unexpected(Error("the test's disk lost a write"));
}

TEST(GunzipToFile, FailedFlushWhileWritingFailsTheFile) {
    test::TempDir tmp;
    // 48 MiB of zeros as 1 MiB members: several flushes' worth of data from
    // a small blob.
    const std::string member = test::gzipString(std::string(1 << 20, '\0'));
    std::string gz;
    for (int i = 0; i < 48; ++i) gz += member;
    writesSeen = 0;
    syncsSeen = 0;
    writesBeforeFailedSync = -1;
    beforeWriteHook = countWrite;
    beforeSyncHook = failFirstSync;
    auto got = gunzipToFile(bytes(gz), tmp.path(), "node", 0700, std::int64_t{48} << 20, payloadMinPieceSize);
    beforeWriteHook = nullptr;
    beforeSyncHook = nullptr;
    // The failed flush came while the file was still being written, and
    // its error is the file's, though a later flush would have succeeded.
    EXPECT_GE(writesBeforeFailedSync.load(), 0);
    EXPECT_LT(writesBeforeFailedSync.load(), writesSeen.load());
    EXPECT_EQ(message(got), "sync " + (tmp / "node") + ": the test's disk lost a write");
    EXPECT_TRUE(test::names(tmp.path()).empty());
}

// A stream longer than its record stops one byte past the declared size:
// whatever the blob would inflate to, no more reaches the disk, and the
// refusal is the size check's. The blob inflates to 64 MiB; the record says
// 1000 bytes, or one byte short of the truth.
TEST(GunzipToFile, StreamLongerThanItsRecordStopsThere) {
    const std::string member = test::gzipString(std::string(1 << 20, '\0'));
    std::string gz;
    for (int i = 0; i < 64; ++i) gz += member;
    struct Record {
        const char* what;
        std::int64_t size;
    };
    constexpr Record records[] = {{"far shorter", 1000}, {"one byte short", (std::int64_t{64} << 20) - 1}};
    for (const Record& r : records) {
        SCOPED_TRACE(r.what);
        test::TempDir tmp;
        writesSeen = 0;
        beforeWriteHook = countWrite;
        auto got = gunzipToFile(bytes(gz), tmp.path(), "node", 0700, r.size, payloadMinPieceSize);
        beforeWriteHook = nullptr;
        EXPECT_EQ(message(got), "security warning: " + (tmp / "node") + " failed its size check (expected " +
                                    std::to_string(r.size) + ", got " + std::to_string(r.size + 1) +
                                    "); refusing to execute");
        EXPECT_TRUE(test::names(tmp.path()).empty());
        // Pieces are 256 KiB: only those within the declared size were written.
        EXPECT_LE(writesSeen.load(), r.size / (256 << 10) + 1);
    }
}

class ExtractLibsTest : public ::testing::Test {
public:
    std::string lib() const { return tmp / "lib"; }
    test::TempDir tmp;
};

TEST_F(ExtractLibsTest, EmptyTableGivesAnEmptyLibraryDirectory) {
    auto p = test::makePayload("n", "b");
    auto got = extractRuntimeLibs(tmp.path(), p->m);
    ASSERT_TRUE(got) << message(got);
    EXPECT_EQ(*got, "");
    EXPECT_TRUE(test::names(lib()).empty());
    if (!test::windowsTarget()) {
        EXPECT_EQ(permOf(lib()), 0700u);
    }
}

TEST_F(ExtractLibsTest, TableRowsBecomeOwnerOnlyFiles) {
    auto p = test::makePayload("n", "b", {{"libz.so.1", "zlib", 0755}, {"libssl.so.3", "ssl", 0644}});
    auto got = extractRuntimeLibs(tmp.path(), p->m);
    ASSERT_TRUE(got) << message(got);
    EXPECT_EQ(*got, lib());
    EXPECT_EQ(test::names(lib()), (std::vector<std::string>{"libssl.so.3", "libz.so.1"}));
    EXPECT_EQ(test::readFile(joinPath({lib(), "libz.so.1"})), "zlib");
    if (!test::windowsTarget()) {
        EXPECT_EQ(permOf(joinPath({lib(), "libz.so.1"})), 0700u);
        EXPECT_EQ(permOf(joinPath({lib(), "libssl.so.3"})), 0700u);
    }
}

TEST_F(ExtractLibsTest, ExistingLibraryDirectoryIsAnError) {
    auto p = test::makePayload("n", "b", {{"a.so", "a"}});
    ASSERT_TRUE(makeDir(lib(), 0700));
    test::writeFile(joinPath({lib(), "a.so"}), "old");
    auto got = extractRuntimeLibs(tmp.path(), p->m);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().isExists()) << message(got);
    EXPECT_EQ(test::readFile(joinPath({lib(), "a.so"})), "old");
}

TEST_F(ExtractLibsTest, ArchiveDigestAndSizeAreProvenFirst) {
    auto p = test::makePayload("n", "b", {{"a.so", "a"}});
    const std::string right = p->m.expectedLibrariesChecksum;
    const std::string actual = test::sha256Hex(p->libsTar);

    p->m.expectedLibrariesChecksum = std::string(64, '0');
    p->m.expectedLibrariesSize += 1;
    EXPECT_EQ(message(extractRuntimeLibs(tmp.path(), p->m)),
              "security warning: the embedded runtime libraries failed their integrity check (expected " +
                  std::string(64, '0') + ", got " + actual + "); refusing to execute");
    EXPECT_FALSE(test::exists(lib()));

    p->m.expectedLibrariesChecksum = right;
    EXPECT_EQ(message(extractRuntimeLibs(tmp.path(), p->m)),
              "security warning: the embedded runtime libraries failed their size check (expected " +
                  std::to_string(p->libsTar.size() + 1) + ", got " + std::to_string(p->libsTar.size()) +
                  "); refusing to execute");
    EXPECT_FALSE(test::exists(lib()));

    p->m.librariesCompressed = bytes(p->libsTar);  // not gzip
    EXPECT_EQ(message(extractRuntimeLibs(tmp.path(), p->m)), "gzip: invalid header");
    EXPECT_FALSE(test::exists(lib()));
}

// An archive that inflates past its declared size is cut off one byte past
// it, before its digest is taken: a crafted archive of a few dozen KiB that
// inflates to 64 MiB (or to far more) holds no more than that in memory.
TEST_F(ExtractLibsTest, ArchiveLongerThanDeclaredStopsOneBytePast) {
    const std::string member = test::gzipString(std::string(1 << 20, '\0'));
    std::string gz;
    for (int i = 0; i < 64; ++i) gz += member;
    auto p = test::makePayload("n", "b");
    p->m.librariesCompressed = bytes(gz);
    p->m.expectedLibrariesSize = 4096;
    EXPECT_EQ(message(extractRuntimeLibs(tmp.path(), p->m)),
              "security warning: the embedded runtime libraries failed their size check (expected 4096, got 4097); "
              "refusing to execute");
    EXPECT_FALSE(test::exists(lib()));
}

TEST_F(ExtractLibsTest, TableAndMemberRefusals) {
    const std::vector<test::LibFile> table = {{"a.so", "aaa"}, {"b.so", "bb"}};
    struct Row {
        const char* what;
        std::string tar;                      // the archive; empty: made from the table
        void (*editTable)(BuildManifest&);    // may be null
        std::string message;                  // "%lib" stands for the library directory
        std::vector<std::string> left;        // names in lib afterwards
    };
    const Row rows[] = {
        {"member twice", tarFile("a.so", "aaa") + tarFile("a.so", "aaa") + tarEnd(), nullptr,
         "security warning: duplicate runtime library \"a.so\"; refusing to execute", {"a.so"}},
        {"row missing from the archive", tarFile("b.so", "bb") + tarEnd(), nullptr,
         "security warning: cache entry %lib has an unexpected file set; refusing to execute", {"b.so"}},
        {"member not in the table", tarFile("a.so", "aaa") + tarFile("c.so", "c") + tarEnd(), nullptr,
         "security warning: unexpected runtime library \"c.so\"; refusing to execute", {"a.so"}},
        {"data differs in size", tarFile("a.so", "aaaa") + tarEnd(), nullptr,
         "security warning: %lib/a.so failed its size check (expected 3, got 4); refusing to execute", {"a.so"}},
        {"data differs in content", tarFile("a.so", "aab") + tarEnd(), nullptr,
         "security warning: %lib/a.so failed its integrity check (expected " + test::sha256Hex("aaa") + ", got " +
             test::sha256Hex("aab") + "); refusing to execute",
         {"a.so"}},
        {"directory member", tarPart({.name = "a.so", .type = '5'}, "") + tarEnd(), nullptr,
         "security warning: unexpected runtime library archive entry \"a.so\"; refusing to execute", {}},
        {"symlink member", tarPart({.name = "a.so", .type = '2', .linkName = "/etc/passwd"}, "") + tarEnd(), nullptr,
         "security warning: unexpected runtime library archive entry \"a.so\"; refusing to execute", {}},
        {"hardlink member", tarPart({.name = "x", .type = '1', .linkName = "a.so"}, "") + tarEnd(), nullptr,
         "security warning: unexpected runtime library archive entry \"x\"; refusing to execute", {}},
        {"NUL-typed directory", tarPart({.name = "a.so/", .type = '\0'}, "") + tarEnd(), nullptr,
         "security warning: unexpected runtime library archive entry \"a.so/\"; refusing to execute", {}},
        {"global header", tarPart({.name = "g", .type = 'g'}, test::paxRecord("comment", "x")) + tarEnd(), nullptr,
         "security warning: unexpected runtime library archive entry \"g\"; refusing to execute", {}},
        {"name with a slash", tarFile("sub/a.so", "aaa") + tarEnd(), nullptr,
         "security warning: unexpected path \"sub/a.so\" in the runtime library archive; refusing to execute", {}},
        {"name with a backslash", tarFile("..\\a.so", "aaa") + tarEnd(), nullptr,
         "security warning: unexpected path \"..\\\\a.so\" in the runtime library archive; refusing to execute", {}},
        {"name with a colon", tarFile("a.so:x", "aaa") + tarEnd(), nullptr,
         "security warning: unexpected path \"a.so:x\" in the runtime library archive; refusing to execute", {}},
        {"single dot", tarFile(".", "") + tarEnd(), nullptr,
         "security warning: unexpected path \".\" in the runtime library archive; refusing to execute", {}},
        {"pax path applied before the checks",
         tarPart({.name = "x", .type = 'x'}, test::paxRecord("path", "../a.so")) + tarFile("a.so", "aaa") + tarEnd(),
         nullptr,
         "security warning: unexpected path \"../a.so\" in the runtime library archive; refusing to execute", {}},
        {"damaged archive", tarFile("a.so", "aaa").substr(0, 600), nullptr, "tar: truncated archive", {}},
        {"invalid table name", "", [](BuildManifest& m) { m.expectedLibraryFiles[1].name = ".."; },
         "security warning: invalid embedded runtime library name \"..\"; refusing to execute", {}},
        {"empty table name", "", [](BuildManifest& m) { m.expectedLibraryFiles[0].name = ""; },
         "security warning: invalid embedded runtime library name \"\"; refusing to execute", {}},
        {"table name with NUL", "", [](BuildManifest& m) { m.expectedLibraryFiles[0].name = std::string("a\0b", 3); },
         "security warning: invalid embedded runtime library name \"a\\x00b\"; refusing to execute", {}},
        {"duplicate table name", "", [](BuildManifest& m) { m.expectedLibraryFiles[1].name = "a.so"; },
         "security warning: duplicate embedded runtime library \"a.so\"; refusing to execute", {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        auto p = r.tar.empty() ? test::makePayload("n", "b", table) : test::makePayload("n", "b", table, r.tar);
        if (r.editTable) r.editTable(p->m);
        std::string expected = r.message;
        if (auto at = expected.find("%lib"); at != std::string::npos) {
            expected.replace(at, 4, lib());
            // "%lib/a.so" is a path joined on this target.
            at += lib().size();
            if (expected.compare(at, 5, "/a.so") == 0) expected[at] = pathSeparator;
        }
        EXPECT_EQ(message(extractRuntimeLibs(tmp.path(), p->m)), expected);
        EXPECT_EQ(test::names(lib()), r.left);
        ASSERT_TRUE(removeAll(lib()));
    }
}

}  // namespace
}  // namespace wexil
