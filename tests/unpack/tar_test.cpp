#include <gtest/gtest.h>

#include "support/unpack_fixture.h"
#include "unpack/tar.h"

namespace wexil {
namespace {

using test::paxRecord;
using test::tarEnd;
using test::tarFile;
using test::TarHeaderSpec;
using test::tarPart;

struct Seen {
    std::string name;
    char type;
    std::string linkName;
    std::string data;
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << "{" << quote(s.name) << ", '" << s.type << "', " << quote(s.linkName) << ", " << quote(s.data) << "}";
}

// Every member up to the end, or the first error's message.
[[nodiscard]] Result<std::vector<Seen>> readAll(const std::string& archive) {
    TarReader reader(std::as_bytes(std::span(archive.data(), archive.size())));
    std::vector<Seen> out;
    for (;;) {
        auto m = reader.next();
        if (!m) return std::unexpected(m.error());
        if (!*m) return out;
        const TarMember& h = **m;
        out.push_back({h.name, h.type, h.linkName,
                       std::string(reinterpret_cast<const char*>(h.data.data()), h.data.size())});
        if (h.size != static_cast<std::int64_t>(h.data.size())) return std::unexpected(errorf("size mismatch"));
    }
}

TEST(Tar, MembersAsTheReaderPresentsThem) {
    const std::string longName(150, 'n');
    struct Row {
        const char* what;
        std::string archive;
        std::vector<Seen> members;
    };
    const Row rows[] = {
        {"empty archive", tarEnd(), {}},
        {"no bytes at all", "", {}},
        {"end of input at a boundary", tarFile("a", "1"), {{"a", '0', "", "1"}}},
        {"two files", tarFile("a", "1") + tarFile("b", std::string(700, 'x')) + tarEnd(),
         {{"a", '0', "", "1"}, {"b", '0', "", std::string(700, 'x')}}},
        {"ustar prefix", tarPart({.name = "file", .prefix = "dir/sub"}, "d") + tarEnd(),
         {{"dir/sub/file", '0', "", "d"}}},
        {"gnu magic ignores the prefix area",
         tarPart({.name = "file", .prefix = "ignored", .gnuMagic = true}, "d") + tarEnd(),
         {{"file", '0', "", "d"}}},
        {"pax path and linkpath",
         tarPart({.name = "PaxHeaders/x", .type = 'x'}, paxRecord("path", longName) + paxRecord("linkpath", "target") +
                                                              paxRecord("mtime", "1.5")) +
             tarPart({.name = "short", .type = '2', .linkName = "t"}, "") + tarFile("after", "z") + tarEnd(),
         {{longName, '2', "target", ""}, {"after", '0', "", "z"}}},
        {"pax size", tarPart({.name = "x", .type = 'x'}, paxRecord("size", "3")) +
                         tarPart({.name = "f", .sizeField = "00000000000"}, "abc") + tarEnd(),
         {{"f", '0', "", "abc"}}},
        {"gnu long name and link",
         tarPart({.name = "././@LongLink", .type = 'L', .gnuMagic = true}, longName + std::string(1, '\0')) +
             tarPart({.name = "././@LongLink", .type = 'K', .gnuMagic = true}, "long/link") +
             tarPart({.name = "cut", .type = '1', .linkName = "l", .gnuMagic = true}, "") + tarEnd(),
         {{longName, '1', "long/link", ""}}},
        {"legacy NUL type", tarPart({.name = "plain", .type = '\0'}, "p") +
                                tarPart({.name = "dir/", .type = '\0'}, "") + tarEnd(),
         {{"plain", '0', "", "p"}, {"dir/", '5', "", ""}}},
        {"global header is a member", tarPart({.name = "g", .type = 'g'}, paxRecord("comment", "c")) +
                                          tarFile("a", "1") + tarEnd(),
         {{"g", 'g', "", paxRecord("comment", "c")}, {"a", '0', "", "1"}}},
        {"directory, symlink, hardlink, fifo",
         tarPart({.name = "d/", .type = '5'}, "") + tarPart({.name = "s", .type = '2', .linkName = "/etc"}, "") +
             tarPart({.name = "h", .type = '1', .linkName = "s"}, "") + tarPart({.name = "p", .type = '6'}, "") +
             tarEnd(),
         {{"d/", '5', "", ""}, {"s", '2', "/etc", ""}, {"h", '1', "s", ""}, {"p", '6', "", ""}}},
        {"base-256 size", tarPart({.name = "b", .sizeField = std::string("\x80\0\0\0\0\0\0\0\0\0\0\x02", 12)}, "ab") +
                              tarEnd(),
         {{"b", '0', "", "ab"}}},
        {"names are not judged", tarFile("../x", "1") + tarFile("/abs", "2") + tarEnd(),
         {{"../x", '0', "", "1"}, {"/abs", '0', "", "2"}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        auto got = readAll(r.archive);
        ASSERT_TRUE(got) << test::message(got);
        EXPECT_EQ(*got, r.members);
    }
}

TEST(Tar, DamagedArchivesAreErrors) {
    const std::string file = tarFile("a", std::string(600, 'x'));
    struct Row {
        const char* what;
        std::string archive;
        const char* message;
    };
    const Row rows[] = {
        {"cut inside a header", file.substr(0, 300), "tar: truncated archive"},
        {"cut inside the data", file.substr(0, 512 + 100), "tar: truncated archive"},
        {"padding missing", file.substr(0, 512 + 600), "tar: truncated archive"},
        {"size beyond the buffer", tarPart({.name = "a", .size = 1 << 30}, "") + tarEnd(), "tar: truncated archive"},
        {"size near the 64-bit limit", tarPart({.name = "a", .sizeField = "77777777777"}, "") + tarEnd(),
         "tar: truncated archive"},
        {"huge base-256 size",
         tarPart({.name = "a", .sizeField = std::string("\x80\x7f\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", 12)}, "") +
             tarEnd(),
         "tar: invalid size field"},
        {"negative base-256 size", tarPart({.name = "a", .sizeField = std::string(12, '\xff')}, "") + tarEnd(),
         "tar: invalid size field"},
        {"size not octal", tarPart({.name = "a", .sizeField = "0000000009x"}, "") + tarEnd(),
         "tar: invalid size field"},
        {"bad checksum", tarPart({.name = "a", .badChecksum = true}, "1") + tarEnd(), "tar: invalid header checksum"},
        {"garbage block", std::string(512, 'g'), "tar: invalid header checksum"},
        {"pax header without a member", tarPart({.name = "x", .type = 'x'}, paxRecord("path", "p")) + tarEnd(),
         "tar: extended header without a member"},
        {"gnu name at the end of input", tarPart({.name = "L", .type = 'L'}, "name"), "tar: truncated archive"},
        {"pax record length too long", tarPart({.name = "x", .type = 'x'}, "99 path=a\n") + tarFile("a", "") + tarEnd(),
         "tar: invalid pax record"},
        {"pax record without newline", tarPart({.name = "x", .type = 'x'}, "11 path=abc") + tarFile("a", "") + tarEnd(),
         "tar: invalid pax record"},
        {"pax record length not a number", tarPart({.name = "x", .type = 'x'}, "1x path=a\n") + tarFile("a", "") +
                                               tarEnd(),
         "tar: invalid pax record"},
        {"pax negative size", tarPart({.name = "x", .type = 'x'}, paxRecord("size", "-1")) + tarFile("a", "") +
                                  tarEnd(),
         "tar: invalid pax size"},
        {"pax size beyond the buffer", tarPart({.name = "x", .type = 'x'}, paxRecord("size", "999999")) +
                                           tarFile("a", "") + tarEnd(),
         "tar: truncated archive"},
        {"oversized extended header", tarPart({.name = "x", .type = 'x', .size = (1 << 20) + 1}, ""),
         "tar: extended header too large"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(test::message(readAll(r.archive)), r.message);
    }
}

TEST(Tar, ErrorsAndTheEndAreSticky) {
    std::string archive = tarFile("a", "1") + std::string(100, 'x');
    TarReader reader(std::as_bytes(std::span(archive.data(), archive.size())));
    auto first = reader.next();
    ASSERT_TRUE(first && *first);
    EXPECT_FALSE(reader.next());
    EXPECT_FALSE(reader.next());

    std::string done = tarEnd() + tarFile("hidden", "1");
    TarReader ended(std::as_bytes(std::span(done.data(), done.size())));
    auto end = ended.next();
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
    auto again = ended.next();
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
}

}  // namespace
}  // namespace wexil
