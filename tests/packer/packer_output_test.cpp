// What the packer generated for the fixture files, checked on the target
// that carries it: the blobs are single gzip members with the fixed header,
// every digest and size in the manifest matches the blob and its content,
// and the library archive is the deterministic ustar stream of the files.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "compiler/embedded.h"
#include "support/support.h"

namespace wexil::test {
const buildManifest& packerFixtureManifest();
const buildManifest& packerEmptyLibsManifest();
}

namespace wexil {
namespace {

const std::string fixtureDir = std::string(WEXIL_PACKER_FIXTURE_DIR) + "/";

std::span<const std::byte> asBytes(std::string_view s) {
    return std::as_bytes(std::span<const char>(s.data(), s.size()));
}

// Inflates exactly one gzip member that must span the whole blob.
::testing::AssertionResult inflateSingleMember(std::span<const std::byte> blob, std::string& out) {
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return ::testing::AssertionFailure() << "inflateInit2";
    z.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(blob.data()));
    z.avail_in = static_cast<uInt>(blob.size());
    char buf[4096];
    int rc;
    do {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buf, sizeof buf - z.avail_out);
    } while (rc == Z_OK);
    uInt left = z.avail_in;
    inflateEnd(&z);
    if (rc != Z_STREAM_END) return ::testing::AssertionFailure() << "inflate returned " << rc;
    if (left != 0)
        return ::testing::AssertionFailure() << left << " bytes follow the first member";
    return ::testing::AssertionSuccess();
}

std::uint32_t le32(std::span<const std::byte> b) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | std::to_integer<std::uint32_t>(b[i]);
    return v;
}

struct blobCase {
    const char* name;
    std::span<const std::byte> buildManifest::*blob;
    std::string buildManifest::*compressedChecksum;
    std::string buildManifest::*checksum;
    std::int64_t buildManifest::*size;
};
const blobCase blobCases[] = {
    {"runtime", &buildManifest::nodeBinaryCompressed,
     &buildManifest::expectedRuntimeCompressedChecksum, &buildManifest::expectedRuntimeChecksum,
     &buildManifest::expectedNodeSize},
    {"bundle", &buildManifest::jsappCompressed, &buildManifest::expectedBundleCompressedChecksum,
     &buildManifest::expectedBundleChecksum, &buildManifest::expectedBundleSize},
    {"libraries", &buildManifest::runtimeLibsCompressed,
     &buildManifest::expectedLibsCompressedChecksum, &buildManifest::expectedLibsChecksum,
     &buildManifest::expectedLibsSize},
};

// The inflated content of one blob of `m`, after checking the blob's form
// and the manifest values that describe it.
std::string checkedContent(const buildManifest& m, const blobCase& c) {
    std::span<const std::byte> blob = m.*c.blob;
    // ID1 ID2, deflate, no flags (no name, comment, extra field or header
    // CRC), modification time 0, XFL 2, OS 3 (Unix).
    constexpr unsigned char header[] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 2, 3};
    EXPECT_GE(blob.size(), 18u);
    if (blob.size() < 18) return {};
    EXPECT_EQ(std::memcmp(blob.data(), header, sizeof header), 0);

    std::string content;
    EXPECT_TRUE(inflateSingleMember(blob, content));
    EXPECT_EQ(le32(blob.last(4)), content.size()) << "trailer size";
    EXPECT_EQ(static_cast<std::int64_t>(content.size()), m.*c.size);
    EXPECT_EQ(sha256Sum(blob), m.*c.compressedChecksum);
    EXPECT_EQ(sha256Sum(asBytes(content)), m.*c.checksum);
    return content;
}

TEST(packerOutput, blobsAreSingleFixedHeaderGzipMembersMatchingTheManifest) {
    const buildManifest& m = test::packerFixtureManifest();
    for (const blobCase& c : blobCases) {
        SCOPED_TRACE(c.name);
        checkedContent(m, c);
    }
    EXPECT_EQ(checkedContent(m, blobCases[0]), test::readFile(fixtureDir + "runtime.bin"));
    EXPECT_EQ(checkedContent(m, blobCases[1]), test::readFile(fixtureDir + "bundle.js"));
}

std::uint64_t octal(std::string_view field) {
    std::uint64_t v = 0;
    for (char c : field) {
        if (c < '0' || c > '7') break;
        v = v * 8 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
}

TEST(packerOutput, libraryArchiveIsDeterministicUstarOfTheTable) {
    const buildManifest& m = test::packerFixtureManifest();
    std::string tar = checkedContent(m, blobCases[2]);

    // The table: the fixture directory's files in byte order of the names,
    // with their sizes, digests and permission bits.
    ASSERT_EQ(m.expectedLibFiles.size(), 2u);
    EXPECT_EQ(m.expectedLibFiles[0].Name, "libA.so");
    EXPECT_EQ(m.expectedLibFiles[1].Name, "libz.so.1");
    for (const expectedLibFile& f : m.expectedLibFiles) {
        SCOPED_TRACE(f.Name);
        std::string content = test::readFile(fixtureDir + "libs/" + f.Name);
        EXPECT_EQ(f.Size, static_cast<std::int64_t>(content.size()));
        EXPECT_EQ(f.Checksum, sha256Sum(asBytes(content)));
        EXPECT_EQ(f.Mode & ~0777u, 0u);
        EXPECT_NE(f.Mode & 0400u, 0u);
    }
    // The executable bit comes from the file, not from a fixed mode.
    EXPECT_EQ(m.expectedLibFiles[0].Mode & 0100u, 0u);
    EXPECT_EQ(m.expectedLibFiles[1].Mode & 0100u, 0100u);

    // The archive: one member per row, in table order, then two zero blocks.
    std::size_t pos = 0;
    for (const expectedLibFile& f : m.expectedLibFiles) {
        SCOPED_TRACE(f.Name);
        ASSERT_LE(pos + 512, tar.size());
        std::string_view h(tar.data() + pos, 512);
        EXPECT_EQ(h.substr(0, 100), f.Name + std::string(100 - f.Name.size(), '\0'));
        EXPECT_EQ(octal(h.substr(100, 8)), f.Mode);
        EXPECT_EQ(h.substr(108, 8), std::string_view("0000000\0", 8)) << "uid";
        EXPECT_EQ(h.substr(116, 8), std::string_view("0000000\0", 8)) << "gid";
        EXPECT_EQ(octal(h.substr(124, 12)), static_cast<std::uint64_t>(f.Size));
        EXPECT_EQ(h.substr(136, 12), std::string_view("00000000000\0", 12)) << "mtime";
        EXPECT_EQ(h[156], '0') << "type";
        EXPECT_EQ(h.substr(157, 100), std::string(100, '\0')) << "link name";
        EXPECT_EQ(h.substr(257, 8), std::string_view("ustar\0" "00", 8));
        EXPECT_EQ(h.substr(265, 64), std::string(64, '\0')) << "owner names";
        EXPECT_EQ(h.substr(345, 155), std::string(155, '\0')) << "prefix";
        // The header checksum: byte sum with the field itself as spaces.
        unsigned sum = 0;
        for (std::size_t i = 0; i < 512; ++i)
            sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(h[i]);
        EXPECT_EQ(octal(h.substr(148, 8)), sum);

        std::size_t size = static_cast<std::size_t>(f.Size);
        ASSERT_LE(pos + 512 + size, tar.size());
        EXPECT_EQ(sha256Sum(asBytes(std::string_view(tar).substr(pos + 512, size))), f.Checksum);
        std::size_t padded = (size + 511) / 512 * 512;
        EXPECT_EQ(tar.substr(pos + 512 + size, padded - size), std::string(padded - size, '\0'));
        pos += 512 + padded;
    }
    EXPECT_EQ(tar.substr(pos), std::string(1024, '\0'));
}

TEST(packerOutput, noLibraryDirectoryGivesTheEmptyArchive) {
    const buildManifest& m = test::packerEmptyLibsManifest();
    EXPECT_TRUE(m.expectedLibFiles.empty());
    EXPECT_EQ(checkedContent(m, blobCases[2]), std::string(1024, '\0'));
    EXPECT_TRUE(m.nodeFlags.empty());
}

TEST(packerOutput, flagsAndTargetAreFixedAtBuildTime) {
    const buildManifest& m = test::packerFixtureManifest();
    // Quotes, a backslash and non-ASCII text pass through generated C++.
    const std::vector<std::string> flags = {"--max-old-space-size=64", "a \"quoted\" \\ fl\xc3\xa4g"};
    EXPECT_EQ(m.nodeFlags, flags);
    bool windows = std::string_view(WEXIL_EXE_SUFFIX) == ".exe";
    EXPECT_EQ(m.targetOs, windows ? "windows" : "linux");
    EXPECT_EQ(m.targetArch, "amd64");
    EXPECT_EQ(m.nodeFileName, windows ? "node.exe" : "node");
}

}  // namespace
}  // namespace wexil
