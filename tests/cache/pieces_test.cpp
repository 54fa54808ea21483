// Files with pieces: the check on every use proves each piece, over all
// cores, and shows the whole file's digest when one differs; a build proves
// the whole digest and every piece of what it writes, so no entry stands
// whose pieces and whole disagree.
#include <gtest/gtest.h>

#include "support/cache_fixture.h"
#include "unpack/inflate.h"
#include "support/messages.h"

namespace wexil {
namespace {

using test::integrityMessage;
using test::message;
using test::pieceMessage;

constexpr std::uint64_t pieceSize = 1 << 16;

std::string patterned(std::size_t size, int seed) {
    std::string s(size, '\0');
    for (std::size_t k = 0; k < size; ++k) s[k] = static_cast<char>((k * 2654435761u + static_cast<unsigned>(seed)) >> 13);
    return s;
}

class PiecesTest : public ::testing::Test {
public:
    void SetUp() override {
        // Five pieces and a short sixth; a bundle of three; a library of two
        // and a library proven whole.
        libs = {patterned(2 * pieceSize + 3, 3), "small"};
        payload = test::makePayload(patterned(5 * pieceSize + 77, 1), patterned(2 * pieceSize + 1, 2),
                                    {{"libbig.so", libs[0]}, {"libsmall.so", libs[1]}});
        test::addPieces(*payload, pieceSize, libs);
        entry = tmp / "entry";
    }
    std::string node() const { return joinPath({entry, payload->m.runtimeFileName}); }

    test::TempDir tmp;
    std::vector<std::string> libs;
    std::unique_ptr<test::TestPayload> payload;
    std::string entry;
};

TEST_F(PiecesTest, UseProvesEveryPieceAndShowsTheWholeDigest) {
    ASSERT_EQ(payload->m.expectedRuntimePieces.size(), 6u);
    ASSERT_EQ(payload->m.expectedLibraryFiles[0].pieces.size(), 3u);
    test::writeRuntimeEntry(entry, *payload);
    // Where a verified entry holds its files (Windows), none is written
    // while it lives: each result is let go at once.
    EXPECT_EQ(message(verifyRuntimeEntry(entry, payload->m)), "<ok>");

    struct Row {
        const char* what;
        std::string file;
        std::string content;
        std::string checksum;
        std::size_t at;  // the byte changed
    };
    const std::string lib = joinPath({entry, "lib", "libbig.so"});
    const Row rows[] = {
        {"the runtime's first byte", node(), payload->node, payload->m.expectedRuntimeChecksum, 0},
        {"the runtime's short last piece", node(), payload->node, payload->m.expectedRuntimeChecksum,
         payload->node.size() - 1},
        {"a library's middle piece", lib, libs[0], payload->m.expectedLibraryFiles[0].checksum, pieceSize + 5},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string damaged = r.content;
        damaged[r.at] ^= 0x40;
        test::writeFile(r.file, damaged);
        auto got = verifyRuntimeEntry(entry, payload->m);
        EXPECT_EQ(message(got), integrityMessage(r.file, r.checksum, test::sha256Hex(damaged)));
        test::writeFile(r.file, r.content);
    }
    EXPECT_EQ(message(verifyRuntimeEntry(entry, payload->m)), "<ok>");

    // The pieces are the proof: an intact file against a changed piece is
    // refused, showing its whole digest, which matches.
    BuildManifest m = payload->m;
    m.expectedRuntimePieces[4][31] ^= 1;
    EXPECT_EQ(message(verifyRuntimeEntry(entry, m)),
              integrityMessage(node(), payload->m.expectedRuntimeChecksum, payload->m.expectedRuntimeChecksum));
}

TEST_F(PiecesTest, BuildRefusesPiecesThatDisagreeWithTheWhole) {
    {
        const std::string stage = tmp / "intact";
        ASSERT_TRUE(makeDir(stage, 0700));
        EXPECT_EQ(message(populateRuntime(stage, payload->m)), "<ok>");
        const std::string bundleStage = tmp / "intact-bundle";
        ASSERT_TRUE(makeDir(bundleStage, 0700));
        EXPECT_EQ(message(populateBundle(bundleStage, payload->m)), "<ok>");
    }
    struct Row {
        const char* what;
        void (*change)(BuildManifest&);
        bool bundle;
        std::string (*expected)(const std::string& stage, const BuildManifest& m);
    };
    const Row rows[] = {
        {"the runtime's third piece", [](BuildManifest& m) { m.expectedRuntimePieces[2][0] ^= 1; }, false,
         [](const std::string& stage, const BuildManifest& m) {
             return pieceMessage(joinPath({stage, m.runtimeFileName}), 3);
         }},
        {"a library's last piece", [](BuildManifest& m) { m.expectedLibraryFiles[0].pieces[2][5] ^= 1; }, false,
         [](const std::string& stage, const BuildManifest&) {
             return "failed to write the bundled runtime libraries: " + pieceMessage(joinPath({stage, "lib", "libbig.so"}), 3);
         }},
        {"the bundle's first piece", [](BuildManifest& m) { m.expectedBundlePieces[0][9] ^= 1; }, true,
         [](const std::string& stage, const BuildManifest&) { return pieceMessage(joinPath({stage, "bundle.js"}), 1); }},
    };
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        BuildManifest m = payload->m;
        r.change(m);
        const std::string stage = tmp / ("stage" + std::to_string(n++));
        ASSERT_TRUE(makeDir(stage, 0700));
        auto built = r.bundle ? populateBundle(stage, m) : populateRuntime(stage, m);
        EXPECT_EQ(message(built), r.expected(stage, m));
    }
}

// A tree's large files: built with their pieces proven, used through them.
TEST(TreePieces, LargeTreeFilesAreBuiltAndUsedThroughTheirPieces) {
    test::TempDir tmp;
    const std::vector<test::TreeFile> files = {{"dist/cli.js", "run()"}, {"dist/data.bin", patterned(3 * pieceSize + 9, 4)}};
    auto payload = test::makeTreePayload("the runtime", files, "dist/cli.js");
    test::addPieces(*payload, pieceSize);
    for (std::size_t k = 0; k < files.size(); ++k) {
        payload->m.expectedAppFiles[k].pieces = test::pieceDigests(files[k].content, pieceSize);
        payload->m.expectedAppFiles[k].pieceSize = pieceSize;
    }
    ASSERT_EQ(payload->m.expectedAppFiles[1].pieces.size(), 4u);

    BuildManifest bad = payload->m;
    bad.expectedAppFiles[1].pieces[1][0] ^= 1;
    const std::string refused = tmp / "refused";
    ASSERT_TRUE(makeDir(refused, 0700));
    EXPECT_EQ(message(extractAppTree(refused, bad)), pieceMessage(joinPath({refused, "dist", "data.bin"}), 2));

    const std::string tree = tmp / "tree";
    ASSERT_TRUE(makeDir(tree, 0700));
    ASSERT_EQ(message(extractAppTree(tree, payload->m)), "<ok>");
    EXPECT_EQ(message(verifyTreeEntry(tree, payload->m)), "<ok>");
    std::string damaged = files[1].content;
    damaged[2 * pieceSize] ^= 1;
    test::writeFile(joinPath({tree, "dist", "data.bin"}), damaged);
    EXPECT_EQ(message(verifyTreeEntry(tree, payload->m)),
              integrityMessage(joinPath({tree, "dist", "data.bin"}), payload->m.expectedAppFiles[1].checksum,
                               test::sha256Hex(damaged)));
}

}  // namespace
}  // namespace wexil
