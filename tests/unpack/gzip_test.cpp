#include <gtest/gtest.h>

#include <array>

#include "support/unpack_fixture.h"
#include "unpack/gzip.h"

namespace wexil {
namespace {

std::span<const std::byte> bytes(const std::string& s) { return std::as_bytes(std::span(s.data(), s.size())); }

// Inflates everything through a buffer of `chunk` bytes.
[[nodiscard]] Result<std::string> inflateAll(const std::string& gz, std::size_t chunk = 4096) {
    auto reader = GzipReader::open(bytes(gz));
    if (!reader) return std::unexpected(reader.error());
    std::string out;
    std::vector<std::byte> buf(chunk);
    for (;;) {
        auto n = reader->read(buf);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return out;
        out.append(reinterpret_cast<const char*>(buf.data()), *n);
    }
}

std::string sample() {
    std::string s;
    for (int i = 0; i < 20000; ++i) s += std::to_string(i * 7919 % 10007) + ",";
    return s;
}

TEST(Gzip, InflatesThroughAnyBufferSize) {
    const std::string text = sample();
    const std::string gz = test::gzipString(text);
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{65536}, std::size_t{1} << 20}) {
        SCOPED_TRACE(chunk);
        auto got = inflateAll(gz, chunk);
        ASSERT_TRUE(got) << test::message(got);
        EXPECT_EQ(*got, text);
    }
}

TEST(Gzip, ConcatenatedMembersReadAsOneStream) {
    const std::string gz = test::gzipString("first,") + test::gzipString("") + test::gzipString("second");
    auto got = inflateAll(gz);
    ASSERT_TRUE(got) << test::message(got);
    EXPECT_EQ(*got, "first,second");
}

TEST(Gzip, EmptyContent) {
    auto got = inflateAll(test::gzipString(""));
    ASSERT_TRUE(got) << test::message(got);
    EXPECT_EQ(*got, "");
}

TEST(Gzip, HeaderIsCheckedAtOpen) {
    const std::string gz = test::gzipString("abc");
    struct Row {
        const char* what;
        std::string data;
        const char* message;
    };
    const Row rows[] = {
        {"empty", "", "gzip: truncated stream"},
        {"half a header", gz.substr(0, 5), "gzip: truncated stream"},
        {"not gzip", "plain text, not compressed", "gzip: invalid header"},
        {"wrong method", std::string("\x1f\x8b\x07\x00", 4) + gz.substr(4), "gzip: invalid header"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        auto reader = GzipReader::open(bytes(r.data));
        EXPECT_EQ(test::message(reader), r.message);
    }
}

// The sample compressed, and copies with one bit flipped in the trailer's
// CRC-32 and in its length.
struct DamagedSample {
    std::string text = sample();
    std::string gz = test::gzipString(text);
    std::string badCrc = flipped(gz.size() - 8);
    std::string badLength = flipped(gz.size() - 4);

    std::string flipped(std::size_t at) const {
        std::string s = gz;
        s[at] ^= 0x01;
        return s;
    }
};

TEST(Gzip, DamagedStreamsFailWhileReading) {
    const DamagedSample d;
    const std::string& gz = d.gz;
    struct Row {
        const char* what;
        std::string data;
        const char* message;
    };
    const Row rows[] = {
        {"cut in the data", gz.substr(0, gz.size() / 2), "gzip: truncated stream"},
        {"cut in the trailer", gz.substr(0, gz.size() - 3), "gzip: truncated stream"},
        {"trailer missing", gz.substr(0, gz.size() - 8), "gzip: truncated stream"},
        {"wrong crc", d.badCrc, "gzip: incorrect data check"},
        {"wrong length", d.badLength, "gzip: incorrect length check"},
        {"second member cut", gz + gz.substr(0, 20), "gzip: truncated stream"},
        {"garbage after a member", gz + "garbage!!!!!", "gzip: incorrect header check"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        auto got = inflateAll(r.data);
        EXPECT_EQ(test::message(got), r.message);
    }
}

// What a reader hands out before it fails: the same bytes, then the same
// error, whatever the buffer size. A buffer large enough for the whole
// member meets the trailer's damage in the call that inflates the data; the
// data still comes first.
TEST(Gzip, BytesBeforeDamageDoNotDependOnTheBufferSize) {
    const DamagedSample d;
    struct Outcome {
        std::string bytes;
        std::string error;
    };
    auto readUntilFailure = [](const std::string& data, std::size_t chunk) {
        Outcome out;
        auto reader = GzipReader::open(bytes(data));
        if (!reader) return Outcome{"", reader.error().message()};
        std::vector<std::byte> buf(chunk);
        for (;;) {
            auto n = reader->read(buf);
            if (!n) {
                out.error = n.error().message();
                // A failed reader stays failed.
                EXPECT_EQ(test::message(reader->read(buf)), out.error);
                return out;
            }
            if (*n == 0) return out;
            out.bytes.append(reinterpret_cast<const char*>(buf.data()), *n);
        }
    };
    struct Row {
        const char* what;
        std::string data;
        const char* message;
    };
    const Row rows[] = {
        {"wrong crc", d.badCrc, "gzip: incorrect data check"},
        {"wrong length", d.badLength, "gzip: incorrect length check"},
        {"garbage after a member", d.gz + "garbage!!!!!", "gzip: incorrect header check"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{65536}, std::size_t{1} << 20}) {
            SCOPED_TRACE(chunk);
            Outcome got = readUntilFailure(r.data, chunk);
            EXPECT_EQ(got.error, r.message);
            EXPECT_TRUE(got.bytes == d.text) << got.bytes.size() << " of " << d.text.size() << " bytes";
        }
    }
}

TEST(Gzip, ClosedReaderFails) {
    const std::string gz = test::gzipString("abc");
    auto reader = GzipReader::open(bytes(gz));
    ASSERT_TRUE(reader);
    reader->close();
    std::array<std::byte, 8> buf{};
    EXPECT_FALSE(reader->read(buf));
}

}  // namespace
}  // namespace wexil
