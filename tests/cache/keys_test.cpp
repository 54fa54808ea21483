/*
 * Pins down how cache keys are derived, by comparing them with digests of text spelled out in the
 * tests. cacheKey frames its parts and takes the SHA-256 of the result; the library and app tables
 * are each reduced to one such digest, which then becomes a part of runtimeKey or bundleKey. The
 * other tests change one input at a time to show which key follows it and which stays put. A
 * change to the framing, the row order or the version strings would give existing entries other
 * names.
 */
#include <gtest/gtest.h>

#include "support/cache_fixture.h"

namespace wexil {
namespace {

using test::sha256Hex;

TEST(CacheKey, FramesEachPartWithItsByteLength) {
    struct Row {
        std::vector<std::string> parts;
        const char* framed;
    };
    // Each part becomes its length in bytes, a colon, the bytes and a bar. In the last row the
    // part itself looks like a frame, but the 4 in front says that "1:a|" is content.
    const Row rows[] = {
        {{"a", "bc"}, "1:a|2:bc|"},
        {{"ab", "c"}, "2:ab|1:c|"},
        {{""}, "0:|"},
        {{"x", ""}, "1:x|0:|"},
        {{"\xc3\xa9"}, "2:\xc3\xa9|"},  // é is two bytes
        {{"1:a|"}, "4:1:a||"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.framed);
        EXPECT_EQ(cacheKey(r.parts), sha256Hex(r.framed));
    }
    // Joined without lengths, both lists would read "abc" and share a key.
    EXPECT_NE(cacheKey({"a", "bc"}), cacheKey({"ab", "c"}));
}

TEST(CacheKey, EmptyLibraryTableFramesTheVersionAlone) {
    auto p = test::makePayload("node", "bundle");
    // The version string is 16 bytes long and is hashed even when there are no rows, so an empty
    // table still has a proper digest.
    EXPECT_EQ(libsManifestChecksum(p->m), sha256Hex("16:libs-manifest-v1|"));
}

// Each row adds name, size, checksum and mode, in that order. Modes are written in decimal: 0755
// is 7*64 + 5*8 + 5 = 493, and 0644 is 420. A negative size keeps its sign.
TEST(CacheKey, LibraryRowsUseDecimalSizeAndMode) {
    auto p = test::makePayload("node", "bundle");
    p->m.expectedLibraryFiles = {{"b.so", -1, "cc", 0644}, {"a.so", 5, "dd", 0755}};
    EXPECT_EQ(libsManifestChecksum(p->m),
              cacheKey({"libs-manifest-v1", "a.so", "5", "dd", "493", "b.so", "-1", "cc", "420"}));
}

// "B" (0x42) comes before "a" (0x61), "a" before the longer "ab", and 0xc3 last. Compared as
// signed chars, 0xc3 would be negative and sort first, giving another digest for the same table.
TEST(CacheKey, LibraryRowsSortByUnsignedBytes) {
    auto p = test::makePayload("node", "bundle");
    p->m.expectedLibraryFiles = {{"\xc3\xa9", 1, "c", 0}, {"ab", 1, "c", 0}, {"a", 1, "c", 0}, {"B", 1, "c", 0}};
    EXPECT_EQ(libsManifestChecksum(p->m),
              cacheKey({"libs-manifest-v1", "B", "1", "c", "0", "a", "1", "c", "0", "ab", "1", "c", "0",
                        "\xc3\xa9", "1", "c", "0"}));
}

TEST(CacheKey, RuntimeKeyFollowsRowsButNotTheirOrder) {
    auto p = test::makePayload("node", "bundle");
    p->m.expectedLibraryFiles = {{"a.so", 1, "aa", 0755}, {"b.so", 2, "bb", 0644}};
    const std::string base = runtimeKey(p->m);
    EXPECT_TRUE(isHexKey(base)) << base;
    EXPECT_EQ(base, cacheKey({"wexil-runtime-v1", "runtime", p->m.targetOs, "amd64", p->m.expectedRuntimeChecksum,
                              libsManifestChecksum(p->m)}));

    auto reordered = p->m;
    std::swap(reordered.expectedLibraryFiles[0], reordered.expectedLibraryFiles[1]);
    EXPECT_EQ(runtimeKey(reordered), base);

    struct Change {
        const char* what;
        void (*apply)(BuildManifest&);
    };
    // Each change is applied alone to a fresh copy of the manifest. It must move the runtime key
    // and leave the bundle key as it was, so a new runtime does not force a new bundle entry.
    const Change changes[] = {
        {"name", [](BuildManifest& m) { m.expectedLibraryFiles[1].name = "c.so"; }},
        {"size", [](BuildManifest& m) { m.expectedLibraryFiles[1].size = 3; }},
        {"checksum", [](BuildManifest& m) { m.expectedLibraryFiles[1].checksum = "cc"; }},
        {"mode", [](BuildManifest& m) { m.expectedLibraryFiles[1].mode = 0600; }},
        {"runtime digest", [](BuildManifest& m) { m.expectedRuntimeChecksum = std::string(64, '0'); }},
        {"target os", [](BuildManifest& m) { m.targetOs = "other"; }},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        auto m = p->m;
        c.apply(m);
        EXPECT_NE(runtimeKey(m), base);
        EXPECT_EQ(bundleKey(m), bundleKey(p->m));
    }
}

// Payloads one and two differ only in the runtime, one and three only in the bundle, so each pair
// must share exactly one of its two keys.
TEST(CacheKey, BundleKeyFollowsOnlyTheBundleDigest) {
    auto one = test::makePayload("node-1", "bundle");
    auto two = test::makePayload("node-2", "bundle");
    auto three = test::makePayload("node-1", "bundle-3");
    EXPECT_EQ(bundleKey(one->m), cacheKey({"wexil-runtime-v1", "bundle", one->m.expectedBundleChecksum}));
    EXPECT_TRUE(isHexKey(bundleKey(one->m)));
    EXPECT_EQ(bundleKey(one->m), bundleKey(two->m));
    EXPECT_NE(runtimeKey(one->m), runtimeKey(two->m));
    EXPECT_NE(bundleKey(one->m), bundleKey(three->m));
    EXPECT_EQ(runtimeKey(one->m), runtimeKey(three->m));
}

TEST(CacheKey, TreeKeyFramesTheTableSortedByPathBytes) {
    // Rows without a mode come out as 420, which is 0644. The slash is an ordinary byte of the
    // path, so "b/x.js" sorts as one string, after "a.js".
    auto p = test::makeTreePayload("node", {{"b/x.js", "x"}, {"a.js", "aa", 0755}, {"\xc3\xa9.js", ""}, {"B.js", "b"}},
                                   "a.js");
    const std::string table = appTreeChecksum(p->m);
    EXPECT_EQ(table, cacheKey({"app-tree-v1", "B.js", "1", sha256Hex("b"), "420", "a.js", "2", sha256Hex("aa"), "493",
                               "b/x.js", "1", sha256Hex("x"), "420", "\xc3\xa9.js", "0", sha256Hex(""), "420"}));
    // The word "tree" stands where a single bundle has "bundle", which keeps the two kinds of key
    // apart.
    EXPECT_EQ(bundleKey(p->m), cacheKey({"wexil-runtime-v1", "tree", table}));
    // Neither the archive's digest nor the entry is part of the key: the
    // table says all the entry holds.
    auto same = p->m;
    same.expectedBundleChecksum = std::string(64, '0');
    same.appEntry = "b/x.js";
    EXPECT_EQ(bundleKey(same), bundleKey(p->m));
}

TEST(CacheKey, TreeKeyFollowsRowsButNotTheirOrder) {
    auto p = test::makeTreePayload("node", {{"a.js", "a"}, {"lib/b.js", "bb"}, {"lib/c.js", "ccc"}}, "a.js");
    const std::string base = bundleKey(p->m);
    EXPECT_TRUE(isHexKey(base)) << base;
    auto reordered = p->m;
    std::swap(reordered.expectedAppFiles[0], reordered.expectedAppFiles[2]);
    EXPECT_EQ(bundleKey(reordered), base);

    struct Change {
        const char* what;
        void (*apply)(BuildManifest&);
    };
    // The folder row keeps the file name and the path's length, 8 bytes, so it shows that the
    // whole path counts. The last row leaves the table alone and clears only appTree, which by
    // itself must move the key.
    const Change changes[] = {
        {"path", [](BuildManifest& m) { m.expectedAppFiles[1].name = "lib/d.js"; }},
        {"folder", [](BuildManifest& m) { m.expectedAppFiles[1].name = "lob/b.js"; }},
        {"size", [](BuildManifest& m) { m.expectedAppFiles[1].size = 3; }},
        {"checksum", [](BuildManifest& m) { m.expectedAppFiles[1].checksum = std::string(64, 'c'); }},
        {"mode", [](BuildManifest& m) { m.expectedAppFiles[1].mode = 0600; }},
        {"a row more", [](BuildManifest& m) { m.expectedAppFiles.push_back({"z.js", 0, sha256Hex(""), 0644}); }},
        {"a row less", [](BuildManifest& m) { m.expectedAppFiles.pop_back(); }},
        {"a single bundle", [](BuildManifest& m) { m.appTree = false; }},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        auto m = p->m;
        c.apply(m);
        EXPECT_NE(bundleKey(m), base);
        EXPECT_EQ(runtimeKey(m), runtimeKey(p->m));
    }
}

}  // namespace
}  // namespace wexil
