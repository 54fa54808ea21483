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
