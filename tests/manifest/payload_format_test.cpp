// The payload reader: a well-formed payload becomes the manifest with its
// blobs in place, and every rule of the format, broken on its own, is
// refused with the text that names it.
#include "manifest/payload_format.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "support/payload_writer.h"
#include "launcher/embedded.h"
#include "platform/image.h"

namespace wexil::test {
namespace {

// Added to an offset or a header length this wraps round 64 bits. A tableSize of u64max - 16 plus
// the 32-byte header gives 15, which a plain sum would take as inside the payload, so the rows
// built on it check that the reader's bounds hold against wrapping.
constexpr std::uint64_t u64max = std::numeric_limits<std::uint64_t>::max();
// Well-formed as a digest, 64 lower-case hexadecimal digits, but computed from no content.
const std::string digestA(64, 'a');

// Picks whichever of the two targets is not this launcher's own, so the wrong-target row is a
// mismatch on Linux and on Windows alike.
std::string otherTarget() { return ownTarget() == "linux-amd64" ? "windows-amd64" : "linux-amd64"; }

// The accepted payload that the tests here start from. Its values sit near the edges of the
// format: a name and a flag beyond ASCII, a library of size 0, a flag with quotes and a backslash,
// and an empty flag in last place. The refusal rows count on this order and on there being two
// libraries and three flags. The blobs keep the defaults of PayloadSpec.
PayloadSpec goodSpec() {
    PayloadSpec s;
    s.target = std::string(ownTarget());
    s.libs = {{"libone.so", 1234, std::string(64, '1'), 0755}, {"tw\xc3\xb6.dll", 0, std::string(64, 'f'), 0600}};
    s.runtimeOptions = {"--max-old-space-size=64", "a \"quoted\" \\ fl\xc3\xa4g", ""};
    return s;
}

TEST(ReadPayload, ReadsEveryFieldWithTheBlobsInPlace) {
    const std::string bytes = writePayload(goodSpec());
    auto m = readPayload(asPayloadBytes(bytes), ownTarget());
    ASSERT_TRUE(m) << m.error().message();

    const bool windows = ownTarget() == "windows-amd64";
    EXPECT_EQ(m->targetOs, windows ? "windows" : "linux");
    EXPECT_EQ(m->targetOs + "-" + m->targetArch, ownTarget());
    EXPECT_EQ(m->runtimeFileName, windows ? "node.exe" : "node");

    struct BlobCase {
        const char* name;
        std::span<const std::byte> BuildManifest::*bytes;
        std::string BuildManifest::*compressed;
        std::string BuildManifest::*inflated;
        std::int64_t BuildManifest::*size;
        std::string content;
        std::string inflatedContent;
    };
    const BlobCase blobs[] = {
        {"runtime", &BuildManifest::runtimeCompressed, &BuildManifest::expectedRuntimeCompressedChecksum,
         &BuildManifest::expectedRuntimeChecksum, &BuildManifest::expectedRuntimeSize, "runtime-gz", "the runtime"},
        {"bundle", &BuildManifest::bundleCompressed, &BuildManifest::expectedBundleCompressedChecksum,
         &BuildManifest::expectedBundleChecksum, &BuildManifest::expectedBundleSize, "bundle-gz", "the bundle"},
        {"libraries", &BuildManifest::librariesCompressed, &BuildManifest::expectedLibrariesCompressedChecksum,
         &BuildManifest::expectedLibrariesChecksum, &BuildManifest::expectedLibrariesSize, "libraries-gz", "the libraries"},
    };
    for (const BlobCase& b : blobs) {
        SCOPED_TRACE(b.name);
        std::span<const std::byte> got = (*m).*b.bytes;
        // The blob is a view of the payload's own bytes, not a copy.
        const std::size_t at = bytes.find(b.content);
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(got.data(), asPayloadBytes(bytes).data() + at);
        EXPECT_EQ(got.size(), b.content.size());
        EXPECT_EQ(at % 16, 0u);
        EXPECT_EQ((*m).*b.compressed, sha256Of(b.content));
        EXPECT_EQ((*m).*b.inflated, sha256Of(b.inflatedContent));
        EXPECT_EQ((*m).*b.size, static_cast<std::int64_t>(b.inflatedContent.size()));
    }

    ASSERT_EQ(m->expectedLibraryFiles.size(), 2u);
    EXPECT_EQ(m->expectedLibraryFiles[0].name, "libone.so");
    EXPECT_EQ(m->expectedLibraryFiles[0].size, 1234);
    EXPECT_EQ(m->expectedLibraryFiles[0].checksum, std::string(64, '1'));
    EXPECT_EQ(m->expectedLibraryFiles[0].mode, 0755u);
    EXPECT_EQ(m->expectedLibraryFiles[1].name, "tw\xc3\xb6.dll");
    EXPECT_EQ(m->expectedLibraryFiles[1].size, 0);
    EXPECT_EQ(m->expectedLibraryFiles[1].mode, 0600u);
    EXPECT_EQ(m->runtimeOptions, goodSpec().runtimeOptions);

    // What the reader hands on passes the launcher's first check.
    auto checked = verifyEmbeddedArchives(*m);
    EXPECT_TRUE(checked) << checked.error().message();
}

// The accepting side of the limits whose first value beyond is refused further down: a size of
// 2^63-1, mode 0777, and the greatest flag count with every flag at the greatest length.
TEST(ReadPayload, TakesTheLimitsThemselves) {
    PayloadSpec s = goodSpec();
    s.libs = {{"a", static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()), digestA, 0777}};
    s.runtimeOptions.assign(payloadMaxFlags, std::string(payloadMaxString, 'x'));
    // No content of this size exists. The reader takes the declared size as it stands, as long as
    // it fits a signed 64-bit number.
    s.runtime.size = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    s.runtime.bytes = "";  // an empty blob sits at the same offset as the next
    const std::string bytes = writePayload(s);
    auto m = readPayload(asPayloadBytes(bytes), ownTarget());
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(m->expectedLibraryFiles[0].size, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(m->expectedRuntimeSize, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(m->runtimeOptions.size(), payloadMaxFlags);
    EXPECT_TRUE(m->runtimeCompressed.empty());
}

// A payload with one rule broken, and the reason the reader must give.
struct Damage {
    // Names the row in the trace of a failure.
    const char* rule;
    // Applied to a fresh copy of the good spec. Some rows capture locals of the test by reference,
    // so the table must not outlive them.
    std::function<void(PayloadSpec&)> change;
    // The whole expected message, a std::string because many are put together from sizes and
    // offsets measured at run time.
    std::string reason;
};

TEST(ReadPayload, RefusesEachBrokenRuleNamingIt) {
    const std::string good = writePayload(goodSpec());
    const std::string size = std::to_string(good.size());
    const PayloadSpec base = goodSpec();
    const std::uint64_t realTable = tableSizeOf(good);
    const std::string runtimeAt = std::to_string(good.find("runtime-gz"));
    const std::string bundleAt = std::to_string(good.find("bundle-gz"));
    const std::string librariesAt = std::to_string(good.find("libraries-gz"));
    // The padding row needs a gap between the table and the first blob.
    ASSERT_GT(good.find("runtime-gz"), 32 + realTable);
    // The flags' part of the table: flagCount and three strings.
    std::uint64_t flagsPart = 4;
    for (const std::string& f : base.runtimeOptions) flagsPart += 4 + f.size();
    PayloadSpec noLibs = base;
    noLibs.libs.clear();
    noLibs.runtimeOptions.clear();
    const std::uint64_t noLibsTable = tableSizeOf(writePayload(noLibs));

    const Damage cases[] = {
        // The header.
        {"magic", [](PayloadSpec& s) { s.magic = "WEXILPAX"; }, "no WEXILPAY magic"},
        {"version 1, without pieces", [](PayloadSpec& s) { s.version = 1; }, "unsupported version 1"},
        {"version 3", [](PayloadSpec& s) { s.version = 3; }, "unsupported version 3"},
        {"version 0", [](PayloadSpec& s) { s.version = 0; }, "unsupported version 0"},
        {"flags", [](PayloadSpec& s) { s.flags = 4; }, "unknown flags 4"},
        {"totalSize beyond the bytes", [&](PayloadSpec& s) { s.totalSize = good.size() + 1; },
         "totalSize " + std::to_string(good.size() + 1) + " differs from the payload's " + size + " bytes"},
        {"bytes beyond totalSize", [&](PayloadSpec& s) { s.totalSize = good.size() - 1; },
         "totalSize " + std::to_string(good.size() - 1) + " differs from the payload's " + size + " bytes"},
        {"tableSize past the end", [&](PayloadSpec& s) { s.tableSize = good.size() - 31; },
         "tableSize " + std::to_string(good.size() - 31) + " runs past the payload's end"},
        {"tableSize wrapping", [](PayloadSpec& s) { s.tableSize = u64max - 16; },
         "tableSize " + std::to_string(u64max - 16) + " runs past the payload's end"},
        // Fields cut short by tableSize.
        {"table ends in target", [](PayloadSpec& s) { s.tableSize = 3; }, "the table ends inside target"},
        {"table ends in flagCount", [&](PayloadSpec& s) { s.tableSize = realTable - flagsPart + 2; },
         "the table ends inside flagCount"},
        {"table ends in a digest", [](PayloadSpec& s) { s.tableSize = 4 + ownTarget().size() + 4 + 16 + 63; },
         "the table ends inside runtime compressed digest"},
        {"table one byte short", [&](PayloadSpec& s) { s.tableSize = realTable - 1; },
         "the table ends inside flag 3"},
        {"libCount beyond the rows",
         [&](PayloadSpec& s) {
             s = noLibs;
             s.libCount = 1;
             s.tableSize = noLibsTable - 4;  // no flagCount: the table ends after libCount
         },
         "the table ends inside library 1 name"},
        {"trailing bytes in the table", [](PayloadSpec& s) { s.tableTail = "xy"; }, "2 trailing bytes in the table"},
        // Strings.
        {"target of another launcher", [](PayloadSpec& s) { s.target = otherTarget(); },
         "target " + quote(otherTarget()) + " is not this launcher's " + quote(ownTarget())},
        {"empty target", [](PayloadSpec& s) { s.target = ""; }, "target \"\" is not this launcher's " + quote(ownTarget())},
        {"target too long", [](PayloadSpec& s) { s.target = std::string(4097, 'x'); },
         "target: length 4097 is more than 4096"},
        {"flag too long", [](PayloadSpec& s) { s.runtimeOptions[0] = std::string(4097, 'x'); },
         "flag 1: length 4097 is more than 4096"},
        {"NUL in a flag", [](PayloadSpec& s) { s.runtimeOptions[1] = std::string("a\0b", 3); }, "flag 2: holds a NUL byte"},
        {"NUL in a name", [](PayloadSpec& s) { s.libs[0].name = std::string("a\0", 2); },
         "library 1 name: holds a NUL byte"},
        {"invalid UTF-8", [](PayloadSpec& s) { s.runtimeOptions[0] = "\xff"; }, "flag 1: not well-formed UTF-8"},
        {"overlong UTF-8", [](PayloadSpec& s) { s.runtimeOptions[0] = "\xc0\xaf"; }, "flag 1: not well-formed UTF-8"},
        {"surrogate in UTF-8", [](PayloadSpec& s) { s.runtimeOptions[0] = "\xed\xa0\x80"; }, "flag 1: not well-formed UTF-8"},
        {"UTF-8 cut short", [](PayloadSpec& s) { s.runtimeOptions[2] = "\xe6\x97"; }, "flag 3: not well-formed UTF-8"},
        {"above U+10FFFF", [](PayloadSpec& s) { s.runtimeOptions[0] = "\xf4\x90\x80\x80"; }, "flag 1: not well-formed UTF-8"},
        // Blobs.
        {"upper-case compressed digest",
         [](PayloadSpec& s) { s.bundle.compressedChecksum = std::string(64, 'A'); },
         "bundle compressed digest: not 64 lower-case hexadecimal digits"},
        {"non-hex digest", [](PayloadSpec& s) { s.libraries.checksum = std::string(63, 'a') + "g"; },
         "libraries digest: not 64 lower-case hexadecimal digits"},
        {"inflated size above 2^63-1",
         [](PayloadSpec& s) { s.runtime.size = std::uint64_t{1} << 63; },
         "runtime size: 9223372036854775808 is more than 2^63-1"},
        {"blob not at its place", [](PayloadSpec& s) { s.runtime.offset = 0; },
         "runtime offset 0, expected " + runtimeAt},
        {"blob at a huge offset", [](PayloadSpec& s) { s.libraries.offset = u64max - 15; },
         "libraries offset " + std::to_string(u64max - 15) + ", expected " + librariesAt},
        {"blob past the end", [](PayloadSpec& s) { s.libraries.length = 13; },
         "libraries blob (offset " + librariesAt + ", length 13) runs past the payload's end"},
        {"blob length wrapping", [](PayloadSpec& s) { s.libraries.length = u64max; },
         "libraries blob (offset " + librariesAt + ", length " + std::to_string(u64max) + ") runs past the payload's end"},
        {"blobs overlapping", [](PayloadSpec& s) { s.runtime.length = 17; },
         "bundle offset " + bundleAt + ", expected " + std::to_string(good.find("bundle-gz") + 16)},
        {"non-zero padding", [](PayloadSpec& s) { s.padding = 'p'; }, "non-zero padding before the runtime blob"},
        {"bytes after the last blob", [](PayloadSpec& s) { s.payloadTail = "zz"; }, "2 bytes after the libraries blob"},
        // The library table and the flags.
        {"libCount above the limit", [](PayloadSpec& s) { s.libCount = 65537; }, "libCount 65537 is more than 65536"},
        {"name with a slash", [](PayloadSpec& s) { s.libs[1].name = "a/b"; },
         "library 2: name \"a/b\" is not a plain file name"},
        {"name with a backslash", [](PayloadSpec& s) { s.libs[0].name = "a\\b"; },
         "library 1: name \"a\\\\b\" is not a plain file name"},
        {"name ..", [](PayloadSpec& s) { s.libs[0].name = ".."; }, "library 1: name \"..\" is not a plain file name"},
        {"empty name", [](PayloadSpec& s) { s.libs[0].name = ""; }, "library 1: name \"\" is not a plain file name"},
        {"library size above 2^63-1", [](PayloadSpec& s) { s.libs[0].size = u64max; },
         "library 1: size " + std::to_string(u64max) + " is more than 2^63-1"},
        {"upper-case library digest", [](PayloadSpec& s) { s.libs[1].checksum = std::string(64, 'F'); },
         "library 2 checksum: not 64 lower-case hexadecimal digits"},
        {"mode beyond permission bits", [](PayloadSpec& s) { s.libs[0].mode = 01000; },
         "library 1: mode 01000 is more than permission bits"},
        {"set-uid mode", [](PayloadSpec& s) { s.libs[1].mode = 04755; },
         "library 2: mode 04755 is more than permission bits"},
        {"flagCount above the limit", [](PayloadSpec& s) { s.flagCount = 1025; }, "flagCount 1025 is more than 1024"},
        // Pieces.
        {"pieceSize not a power of two", [](PayloadSpec& s) { s.pieceSize = (1 << 20) + 1; },
         "pieceSize 1048577 is not a power of two from 2^16 to 2^30"},
        {"pieceSize below 2^16", [](PayloadSpec& s) { s.pieceSize = 1 << 15; },
         "pieceSize 32768 is not a power of two from 2^16 to 2^30"},
        {"pieceSize above 2^30", [](PayloadSpec& s) { s.pieceSize = 1u << 31; },
         "pieceSize 2147483648 is not a power of two from 2^16 to 2^30"},
        {"pieces for a blob of one piece", [](PayloadSpec& s) { s.bundle.pieces = {std::string(32, 'p')}; },
         "bundle pieces: count 1, expected 0 or 0"},
        {"a piece short", [](PayloadSpec& s) {
             s.libs[0].size = 3 << 16;
             s.libs[0].pieces = {std::string(32, 'p'), std::string(32, 'p')};
         },
         "library 1 pieces: count 2, expected 0 or 3"},
        {"pieces past the table", [](PayloadSpec& s) {
             // Only flagCount's 4 bytes follow the count.
             s.libs.resize(1);
             s.runtimeOptions.clear();
             s.libs[0].size = 3 << 16;
             s.libs[0].pieceCount = 3;
         },
         "the table ends inside library 1 pieces"},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.rule);
        PayloadSpec s = base;
        c.change(s);
        const std::string bytes = writePayload(s);
        auto m = readPayload(asPayloadBytes(bytes), ownTarget());
        EXPECT_FALSE(m) << "accepted";
        if (m) continue;
        EXPECT_EQ(m.error().message(), c.reason);
        EXPECT_EQ(m.error().cause(), nullptr);
    }
}

// A Windows launcher refuses library names a Windows directory cannot hold
// as themselves (the rule itself follows
// packages/wexil/test/fixtures/file-names.txt); a Linux launcher takes the
// same names. Each target is read here by the
// reader as that target's launcher calls it.
TEST(ReadPayload, RefusesNamesWindowsCannotHoldForWindowsOnly) {
    struct NameCase {
        std::vector<std::string> names;
        // Library numbers in it are places in the row's list, counted from 1.
        const char* windowsReason;  // "" when Windows takes the names too
    };
    // The refused names are device names, in any case and with an extension, names ending in a dot
    // or a space, and a pair differing in case. The last row holds near misses: "console" merely
    // begins like CON, and "com10" has one digit too many.
    const NameCase cases[] = {
        {{"libone.dll", "CON"}, "library 2: name \"CON\" cannot be a file name on Windows"},
        {{"nul.dll"}, "library 1: name \"nul.dll\" cannot be a file name on Windows"},
        {{"Com7.x"}, "library 1: name \"Com7.x\" cannot be a file name on Windows"},
        {{"lib.dll."}, "library 1: name \"lib.dll.\" cannot be a file name on Windows"},
        {{"lib.dll "}, "library 1: name \"lib.dll \" cannot be a file name on Windows"},
        {{"libA.dll", "b.dll", "liba.dll"},
         "library 3: name \"liba.dll\" differs from \"libA.dll\" only in case, which Windows does not tell apart"},
        {{"console.dll", "com10.dll", "libA.dll", "libB.dll"}, ""},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.names.front() + " .. " + c.names.back());
        // The target is an argument of the reader, so both rules are tested whichever system runs
        // the test.
        for (const char* target : {"windows-amd64", "linux-amd64"}) {
            SCOPED_TRACE(target);
            PayloadSpec s = goodSpec();
            // Has to equal the target passed to the reader, or the payload would be refused for
            // its target and the names never judged.
            s.target = target;
            // Drops the good spec's libraries so that the numbers in the reasons match the row.
            s.libs.clear();
            for (const std::string& name : c.names) s.libs.push_back({name, 1, std::string(64, '1'), 0644});
            const std::string bytes = writePayload(s);
            auto m = readPayload(asPayloadBytes(bytes), target);
            if (std::string_view(target) == "windows-amd64" && *c.windowsReason != '\0') {
                // An accepted payload shows up as a plain mismatch of texts instead of a call to
                // error() on a good result.
                EXPECT_EQ(m ? std::string("<accepted>") : m.error().message(), c.windowsReason);
            } else {
                EXPECT_TRUE(m) << m.error().message();
            }
        }
    }
}

// The header states the full length, so from 32 bytes on the totalSize check refuses every cut,
// wherever in the table or the blobs it falls.
TEST(ReadPayload, RefusesEveryPayloadCutShort) {
    const std::string good = writePayload(goodSpec());
    for (std::size_t n = 0; n < good.size(); ++n) {
        SCOPED_TRACE(n);
        // Cut bytes stay out of reach: a copy of exactly n bytes, so that a
        // read past its end is an error the sanitizers see.
        std::vector<std::byte> cut(asPayloadBytes(good).begin(), asPayloadBytes(good).begin() + n);
        auto m = readPayload(cut, ownTarget());
        ASSERT_FALSE(m);
        // With 31 bytes the header itself is incomplete; with 32 totalSize can be read and
        // disagrees with the length.
        EXPECT_EQ(m.error().message(), n < 32 ? std::to_string(n) + " bytes, shorter than the 32-byte header"
                                              : "totalSize " + std::to_string(good.size()) +
                                                    " differs from the payload's " + std::to_string(n) + " bytes");
    }
}

}  // namespace
}  // namespace wexil::test
