#include <gtest/gtest.h>

#include <string>

#include "platform/utf16.h"

namespace wexil {
namespace {

struct WtfCase {
    const char* name;
    std::u16string_view wide;
    std::string_view narrow;
};

// Each row converts both ways exactly.
const WtfCase wtfCases[] = {
    {"ascii", u"abc", "abc"},
    {"two-byte", u"caf\u00e9", "caf\xc3\xa9"},
    {"three-byte", u"\u20ac", "\xe2\x82\xac"},
    {"surrogate pair", u"\U0001F600", "\xf0\x9f\x98\x80"},
    {"lone high surrogate", std::u16string_view(u"a\xD800z", 3), "a\xed\xa0\x80z"},
    {"lone low surrogate", std::u16string_view(u"\xDC00", 1), "\xed\xb0\x80"},
    {"high surrogate at the end", std::u16string_view(u"x\xDBFF", 2), "x\xed\xaf\xbf"},
    {"reversed pair", std::u16string_view(u"\xDC00\xD800", 2), "\xed\xb0\x80\xed\xa0\x80"},
    {"last code point", u"\U0010FFFF", "\xf4\x8f\xbf\xbf"},
};

TEST(Utf16, WtfRoundTrip) {
    for (const auto& c : wtfCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fromUtf16(c.wide), c.narrow);
        EXPECT_EQ(toUtf16(c.narrow), c.wide);
        EXPECT_EQ(toUtf16(fromUtf16(c.wide)), c.wide);
    }
}

TEST(Utf16, InvalidBytesBecomeReplacementCharacters) {
    EXPECT_EQ(toUtf16("a\xff" "b"), u"a\uFFFDb");
    EXPECT_EQ(toUtf16("\xc0\xaf"), u"\uFFFD\uFFFD");       // overlong
    EXPECT_EQ(toUtf16("\xe2\x82"), u"\uFFFD\uFFFD");       // cut short
    EXPECT_EQ(toUtf16("\xf4\x90\x80\x80"), u"\uFFFD\uFFFD\uFFFD\uFFFD");  // past U+10FFFF
}

TEST(Utf16, WidePathRefusesNul) {
    using namespace std::string_literals;
    auto bad = toWidePath("dir\0file"s);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), invalidArgument().message());
    EXPECT_EQ(bad.error().code(), invalidArgument().code());
    EXPECT_EQ(bad.error().cond(), Condition::invalidArgument);
    auto good = toWidePath("d\xc3\xa9/f");
    ASSERT_TRUE(good);
    EXPECT_EQ(*good, u"d\u00e9/f");
}

}  // namespace
}  // namespace wexil
