// The check of the embedded blobs, on manifests read from payloads of the
// tests' writer.
#include "launcher/embedded.h"

#include <gtest/gtest.h>

#include <list>
#include <string_view>
#include <vector>

#include "support/payload_writer.h"
#include "platform/image.h"

namespace wexil::test {
namespace {

// The manifest of a payload whose blobs hold arbitrary bytes (only their
// digests matter to the check), with `libs` in its table. The payload lives
// as long as the program.
const buildManifest& readFixture(std::vector<payloadLibRow> libs, std::string libraries) {
    payloadSpec spec;
    spec.target = std::string(ownTarget());
    spec.runtime.bytes = std::string(3000, 'r') + "untime";
    spec.bundle.bytes = std::string(500, 'b') + "undle";
    spec.libraries.bytes = std::move(libraries);
    spec.libs = std::move(libs);
    spec.nodeFlags = {"--max-old-space-size=64"};
    struct fixture {
        std::string payload;
        buildManifest manifest;
    };
    static std::list<fixture> fixtures;  // never moves an element
    fixture& f = fixtures.emplace_back(fixture{writePayload(spec), {}});
    auto m = readPayload(asPayloadBytes(f.payload), ownTarget());
    if (!m) ADD_FAILURE() << m.error().message();
    if (m) f.manifest = std::move(*m);
    return f.manifest;
}

const buildManifest& fixtureManifest() {
    static const buildManifest& m = readFixture({{"libone.so", 5, std::string(64, '1'), 0755}}, "libraries blob");
    return m;
}

// A build without libraries carries the empty archive (a gzip member of
// 1024 zero bytes is 29 bytes long).
const buildManifest& emptyLibsManifest() {
    static const buildManifest& m = readFixture({}, std::string(29, 'z'));
    return m;
}

}  // namespace
}  // namespace wexil::test

namespace wexil {
namespace {

std::span<const std::byte> asBytes(std::string_view s) {
    return std::as_bytes(std::span<const char>(s.data(), s.size()));
}

std::string securityWarning(std::string_view name, std::string_view expected, std::string_view got) {
    return "security warning: the embedded " + std::string(name) +
           " failed its integrity check (expected " + std::string(expected) + ", got " +
           std::string(got) + "); refusing to execute";
}

TEST(sha256Sum, knownVectors) {
    struct vector {
        std::string_view input;
        std::string_view digest;
    };
    // FIPS 180-4 examples and the empty input.
    constexpr vector cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const vector& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(sha256Sum(asBytes(c.input)), c.digest);
    }
    std::string million(1'000'000, 'a');
    EXPECT_EQ(sha256Sum(asBytes(million)),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// A blob in a copy of the manifest replaced by a copy with one byte changed.
struct mutatedManifest {
    buildManifest m;
    std::vector<std::vector<std::byte>> storage;

    explicit mutatedManifest(const buildManifest& base) : m(base) { storage.reserve(3); }

    std::string flipByte(std::span<const std::byte> buildManifest::*blob) {
        std::span<const std::byte> original = m.*blob;
        std::vector<std::byte>& copy = storage.emplace_back(original.begin(), original.end());
        // A byte in the middle of the blob, not only at its start.
        copy[copy.size() / 2] ^= std::byte{0x01};
        m.*blob = copy;
        return sha256Sum(copy);
    }
};

TEST(verifyEmbeddedArchives, intactManifestFromAPayload) {
    const buildManifest& m = test::fixtureManifest();
    ASSERT_FALSE(m.runtimeLibsCompressed.empty());
    auto st = verifyEmbeddedArchives(m);
    EXPECT_TRUE(st) << st.error().message();
}

TEST(verifyEmbeddedArchives, reportsTheFirstChangedBlob) {
    const buildManifest& base = test::fixtureManifest();
    using blobField = std::span<const std::byte> buildManifest::*;
    struct change {
        const char* what;
        std::vector<blobField> changed;
        const char* reported;
        blobField reportedBlob;
        const std::string buildManifest::*reportedExpected;
    };
    const change cases[] = {
        {"bundle", {&buildManifest::jsappCompressed}, "javascript bundle archive",
         &buildManifest::jsappCompressed, &buildManifest::expectedBundleCompressedChecksum},
        {"runtime and bundle",
         {&buildManifest::jsappCompressed, &buildManifest::nodeBinaryCompressed},
         "node runtime archive", &buildManifest::nodeBinaryCompressed,
         &buildManifest::expectedRuntimeCompressedChecksum},
        {"libraries", {&buildManifest::runtimeLibsCompressed}, "runtime libraries archive",
         &buildManifest::runtimeLibsCompressed, &buildManifest::expectedLibsCompressedChecksum},
        {"bundle and libraries",
         {&buildManifest::runtimeLibsCompressed, &buildManifest::jsappCompressed},
         "javascript bundle archive", &buildManifest::jsappCompressed,
         &buildManifest::expectedBundleCompressedChecksum},
    };
    for (const change& c : cases) {
        SCOPED_TRACE(c.what);
        mutatedManifest mm(base);
        std::string got;
        for (blobField f : c.changed) {
            std::string digest = mm.flipByte(f);
            if (f == c.reportedBlob) got = digest;
        }
        auto st = verifyEmbeddedArchives(mm.m);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().message(), securityWarning(c.reported, base.*c.reportedExpected, got));
        EXPECT_NE(got, base.*c.reportedExpected);
    }
}

TEST(verifyEmbeddedArchives, upperCaseExpectedDigestNeverMatches) {
    const buildManifest& base = test::fixtureManifest();
    struct field {
        const char* name;
        std::string buildManifest::*expected;
    };
    const field cases[] = {
        {"node runtime archive", &buildManifest::expectedRuntimeCompressedChecksum},
        {"javascript bundle archive", &buildManifest::expectedBundleCompressedChecksum},
        {"runtime libraries archive", &buildManifest::expectedLibsCompressedChecksum},
    };
    for (const field& c : cases) {
        SCOPED_TRACE(c.name);
        buildManifest m = base;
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

TEST(verifyEmbeddedArchives, emptyLibraryArchiveIsCheckedLikeTheOthers) {
    // A build without libraries carries the empty archive, which is a blob
    // like any other: intact it passes, changed it is refused.
    const buildManifest& base = test::emptyLibsManifest();
    ASSERT_TRUE(base.expectedLibFiles.empty());
    auto intact = verifyEmbeddedArchives(base);
    EXPECT_TRUE(intact) << intact.error().message();

    mutatedManifest mm(base);
    std::string got = mm.flipByte(&buildManifest::runtimeLibsCompressed);
    auto st = verifyEmbeddedArchives(mm.m);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(),
              securityWarning("runtime libraries archive", base.expectedLibsCompressedChecksum, got));
}

}  // namespace
}  // namespace wexil
