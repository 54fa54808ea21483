#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypto.h"

namespace wexil {
namespace {

std::span<const std::byte> bytesOf(std::string_view s) { return std::as_bytes(std::span(s.data(), s.size())); }

struct ShaCase {
    const char* name;
    const char* input;
    const char* digest;
};

// The examples of FIPS 180-4 (and its published test vectors).
constexpr ShaCase shaCases[] = {
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"896 bits",
     "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
};

TEST(Sha256, KnownVectors) {
    for (const auto& c : shaCases) {
        SCOPED_TRACE(c.name);
        Sha256Hasher h;
        h.update(bytesOf(c.input));
        EXPECT_EQ(h.hexDigest(), c.digest);
    }
}

TEST(Sha256, StreamedMillionAIsSplitIndependent) {
    // One million 'a' fed in uneven pieces (and some empty ones), so that
    // pieces straddle the 64-byte block boundary in every way.
    const std::string chunk(997, 'a');
    Sha256Hasher h;
    std::size_t left = 1000000;
    while (left > 0) {
        std::size_t n = std::min(left, chunk.size());
        h.update(bytesOf(std::string_view(chunk).substr(0, n)));
        h.update({});
        left -= n;
    }
    EXPECT_EQ(h.hexDigest(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, FinishGivesRawDigestOfHexDigest) {
    Sha256Hasher a, b;
    a.update(bytesOf("abc"));
    b.update(bytesOf("abc"));
    auto raw = a.finish();
    EXPECT_EQ(raw[0], 0xba);
    EXPECT_EQ(raw[31], 0xad);
    EXPECT_EQ(hexEncode(raw), b.hexDigest());
}

TEST(Sha256, MovedHasherContinues) {
    Sha256Hasher a;
    a.update(bytesOf("ab"));
    Sha256Hasher b(std::move(a));
    b.update(bytesOf("c"));
    EXPECT_EQ(b.hexDigest(), shaCases[1].digest);
}

TEST(Sha256Sum, KnownVectors) {
    for (const ShaCase& c : shaCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sha256Sum(bytesOf(c.input)), c.digest);
    }
}

TEST(HexEncode, LowerCaseHighNibbleFirst) {
    const std::array<unsigned char, 5> bytes{0x00, 0x0f, 0xa0, 0xff, 0x5c};
    EXPECT_EQ(hexEncode(bytes), "000fa0ff5c");
    EXPECT_EQ(hexEncode({}), "");
}

TEST(RandomBytes, FillsAndDiffers) {
    std::array<std::byte, 32> a{}, b{};
    ASSERT_TRUE(randomBytes(a));
    ASSERT_TRUE(randomBytes(b));
    // Two 256-bit draws from a working source are never equal, nor zero.
    EXPECT_NE(a, b);
    EXPECT_NE(a, (std::array<std::byte, 32>{}));
    EXPECT_TRUE(randomBytes({}));

    // A large request is filled all the way to its end.
    std::vector<std::byte> big(1 << 20);
    ASSERT_TRUE(randomBytes(big));
    std::array<std::byte, 64> tail{};
    EXPECT_FALSE(std::equal(big.end() - 64, big.end(), tail.begin()));
}

}  // namespace
}  // namespace wexil

namespace wexil {
namespace {

// The pieces a PieceHasher gives, whatever the sizes of the updates, are
// the digests of each piece on its own, and the whole digest is the
// stream's; a stream of one piece or less has none.
TEST(PieceHasher, PiecesOfAnyStreamWhateverTheUpdates) {
    constexpr std::uint64_t piece = 1 << 16;
    struct Row {
        std::size_t size;
        std::size_t pieces;
    };
    const Row rows[] = {{0, 0}, {1, 0}, {piece, 0}, {piece + 1, 2}, {3 * piece - 1, 3}, {3 * piece, 3}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.size);
        std::string data(r.size, '\0');
        for (std::size_t k = 0; k < data.size(); ++k) data[k] = static_cast<char>((k * 131) >> 3);
        for (std::size_t update : {std::size_t{1000}, std::size_t{piece}, std::size_t{piece + 7}}) {
            PieceHasher h(piece);
            for (std::size_t at = 0; at < data.size(); at += update) {
                h.update(bytesOf(std::string_view(data).substr(at, update)));
            }
            EXPECT_EQ(h.hexDigest(), sha256Sum(bytesOf(data)));
            auto pieces = h.finishPieces();
            ASSERT_EQ(pieces.size(), r.pieces);
            EXPECT_EQ(pieceCount(r.size, piece), r.pieces);
            for (std::size_t k = 0; k < pieces.size(); ++k) {
                EXPECT_EQ(hexEncode(pieces[k]), sha256Sum(bytesOf(std::string_view(data).substr(k * piece, piece))))
                    << "piece " << k;
            }
        }
    }
}

}  // namespace
}  // namespace wexil
