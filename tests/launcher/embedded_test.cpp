// The check of the embedded blobs, on manifests read from payloads of the
// tests' writer.
#include "launcher/embedded.h"

#include <gtest/gtest.h>

#include <list>
#include <string_view>
#include <vector>

#include "platform/crypto.h"
#include "support/payload_writer.h"
#include "platform/image.h"

namespace wexil::test {
namespace {

// The manifest of a payload whose blobs hold arbitrary bytes (only their
// digests matter to the check), with `libs` in its table. The payload lives
// as long as the program.
const BuildManifest& readFixture(std::vector<PayloadLibRow> libs, std::string libraries) {
    PayloadSpec spec;
    spec.target = std::string(ownTarget());
    spec.runtime.bytes = std::string(3000, 'r') + "untime";
    spec.bundle.bytes = std::string(500, 'b') + "undle";
    spec.libraries.bytes = std::move(libraries);
    spec.libs = std::move(libs);
    spec.runtimeOptions = {"--max-old-space-size=64"};
    struct Fixture {
        std::string payload;
        BuildManifest manifest;
    };
    static std::list<Fixture> fixtures;  // never moves an element
    Fixture& f = fixtures.emplace_back(Fixture{writePayload(spec), {}});
    auto m = readPayload(asPayloadBytes(f.payload), ownTarget());
    if (!m) ADD_FAILURE() << m.error().message();
    if (m) f.manifest = std::move(*m);
    return f.manifest;
}

const BuildManifest& fixtureManifest() {
    static const BuildManifest& m = readFixture({{"libone.so", 5, std::string(64, '1'), 0755}}, "libraries blob");
    return m;
}

// A build without libraries carries the empty archive (a gzip member of
// 1024 zero bytes is 29 bytes long).
const BuildManifest& emptyLibsManifest() {
    static const BuildManifest& m = readFixture({}, std::string(29, 'z'));
    return m;
}

}  // namespace
}  // namespace wexil::test

namespace wexil {
namespace {

std::string securityWarning(std::string_view name, std::string_view expected, std::string_view got) {
    return "security warning: the embedded " + std::string(name) +
           " failed its integrity check (expected " + std::string(expected) + ", got " +
           std::string(got) + "); refusing to execute";
}

// A blob in a copy of the manifest replaced by a copy with one byte changed.
struct MutatedManifest {
    BuildManifest m;
    std::vector<std::vector<std::byte>> storage;

    explicit MutatedManifest(const BuildManifest& base) : m(base) { storage.reserve(3); }

    std::string flipByte(std::span<const std::byte> BuildManifest::*blob) {
        std::span<const std::byte> original = m.*blob;
        std::vector<std::byte>& copy = storage.emplace_back(original.begin(), original.end());
        // A byte in the middle of the blob, not only at its start.
        copy[copy.size() / 2] ^= std::byte{0x01};
        m.*blob = copy;
        return sha256Sum(copy);
    }
};

TEST(VerifyEmbeddedArchives, IntactManifestFromAPayload) {
    const BuildManifest& m = test::fixtureManifest();
    ASSERT_FALSE(m.librariesCompressed.empty());
    auto st = verifyEmbeddedArchives(m);
    EXPECT_TRUE(st) << st.error().message();
}

TEST(VerifyEmbeddedArchives, ReportsTheFirstChangedBlob) {
    const BuildManifest& base = test::fixtureManifest();
    using BlobField = std::span<const std::byte> BuildManifest::*;
    struct Change {
        const char* what;
        std::vector<BlobField> changed;
        const char* reported;
        BlobField reportedBlob;
        const std::string BuildManifest::*reportedExpected;
    };
    const Change cases[] = {
        {"bundle", {&BuildManifest::bundleCompressed}, "javascript bundle archive",
         &BuildManifest::bundleCompressed, &BuildManifest::expectedBundleCompressedChecksum},
        {"runtime and bundle",
         {&BuildManifest::bundleCompressed, &BuildManifest::runtimeCompressed},
         "node runtime archive", &BuildManifest::runtimeCompressed,
         &BuildManifest::expectedRuntimeCompressedChecksum},
        {"libraries", {&BuildManifest::librariesCompressed}, "runtime libraries archive",
         &BuildManifest::librariesCompressed, &BuildManifest::expectedLibrariesCompressedChecksum},
        {"bundle and libraries",
         {&BuildManifest::librariesCompressed, &BuildManifest::bundleCompressed},
         "javascript bundle archive", &BuildManifest::bundleCompressed,
         &BuildManifest::expectedBundleCompressedChecksum},
    };
    for (const Change& c : cases) {
        SCOPED_TRACE(c.what);
        MutatedManifest mm(base);
        std::string got;
        for (BlobField f : c.changed) {
            std::string digest = mm.flipByte(f);
            if (f == c.reportedBlob) got = digest;
        }
        auto st = verifyEmbeddedArchives(mm.m);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().message(), securityWarning(c.reported, base.*c.reportedExpected, got));
        EXPECT_NE(got, base.*c.reportedExpected);
    }
}

TEST(VerifyEmbeddedArchives, UpperCaseExpectedDigestNeverMatches) {
    const BuildManifest& base = test::fixtureManifest();
    struct Field {
        const char* name;
        std::string BuildManifest::*expected;
    };
    const Field cases[] = {
        {"node runtime archive", &BuildManifest::expectedRuntimeCompressedChecksum},
        {"javascript bundle archive", &BuildManifest::expectedBundleCompressedChecksum},
        {"runtime libraries archive", &BuildManifest::expectedLibrariesCompressedChecksum},
    };
    for (const Field& c : cases) {
        SCOPED_TRACE(c.name);
        BuildManifest m = base;
        std::string lower = m.*c.expected;
        std::string upper = lower;
        for (char& ch : upper)
            if (ch >= 'a' && ch <= 'f') ch = static_cast<char>(ch - 'a' + 'A');
        ASSERT_NE(upper, lower) << "the digest has no letters to change";
        m.*c.expected = upper;
        auto st = verifyEmbeddedArchives(m);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().message(), securityWarning(c.name, upper, lower));
    }
}

TEST(VerifyEmbeddedArchives, EmptyLibraryArchiveIsCheckedLikeTheOthers) {
    // A build without libraries carries the empty archive, which is a blob
    // like any other: intact it passes, changed it is refused.
    const BuildManifest& base = test::emptyLibsManifest();
    ASSERT_TRUE(base.expectedLibraryFiles.empty());
    auto intact = verifyEmbeddedArchives(base);
    EXPECT_TRUE(intact) << intact.error().message();

    MutatedManifest mm(base);
    std::string got = mm.flipByte(&BuildManifest::librariesCompressed);
    auto st = verifyEmbeddedArchives(mm.m);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(),
              securityWarning("runtime libraries archive", base.expectedLibrariesCompressedChecksum, got));
}

}  // namespace
}  // namespace wexil

namespace wexil {
namespace {

// Blobs larger than one piece are proven through their pieces, over all
// cores; a blob whose bytes or whose pieces differ is refused with the
// digest of its whole bytes, computed then.
TEST(VerifyEmbeddedArchives, BlobsWithPiecesAreProvenPieceByPiece) {
    test::PayloadSpec spec;
    spec.target = std::string(ownTarget());
    // Four pieces and a short fifth, and two and a short third.
    for (int k = 0; k < 4 * 65536 + 5; ++k) spec.runtime.bytes += static_cast<char>('a' + k % 23);
    for (int k = 0; k < 2 * 65536 + 1; ++k) spec.bundle.bytes += static_cast<char>('A' + k % 19);
    spec.libraries.bytes = "libraries";
    static const std::string payload = test::writePayload(spec);
    auto read = readPayload(test::asPayloadBytes(payload), ownTarget());
    ASSERT_TRUE(read) << read.error().message();
    const BuildManifest& base = *read;
    ASSERT_EQ(base.runtimeCompressedPieces.size(), 5u);
    ASSERT_EQ(base.bundleCompressedPieces.size(), 3u);
    EXPECT_TRUE(verifyEmbeddedArchives(base));

    struct Row {
        const char* what;
        std::span<const std::byte> BuildManifest::*blob;
        std::size_t at;  // the byte flipped
        const char* reported;
        const std::string BuildManifest::*expected;
    };
    const Row rows[] = {
        {"the runtime's first piece", &BuildManifest::runtimeCompressed, 7, "node runtime archive",
         &BuildManifest::expectedRuntimeCompressedChecksum},
        {"the runtime's short last piece", &BuildManifest::runtimeCompressed, 4 * 65536 + 4, "node runtime archive",
         &BuildManifest::expectedRuntimeCompressedChecksum},
        {"the bundle's middle piece", &BuildManifest::bundleCompressed, 65536, "javascript bundle archive",
         &BuildManifest::expectedBundleCompressedChecksum},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        BuildManifest m = base;
        std::vector<std::byte> copy((m.*r.blob).begin(), (m.*r.blob).end());
        copy[r.at] ^= std::byte{0x20};
        m.*r.blob = copy;
        auto st = verifyEmbeddedArchives(m);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().message(), securityWarning(r.reported, base.*r.expected, sha256Sum(copy)));
    }

    // The pieces are the proof: intact bytes against a changed piece digest
    // are refused, the digest shown being the (matching) whole one.
    BuildManifest m = base;
    m.runtimeCompressedPieces[2][0] ^= 1;
    auto st = verifyEmbeddedArchives(m);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), securityWarning("node runtime archive", base.expectedRuntimeCompressedChecksum,
                                                    base.expectedRuntimeCompressedChecksum));
}

}  // namespace
}  // namespace wexil
