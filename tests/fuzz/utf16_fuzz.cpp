// Fuzz target: WTF-8 and UTF-16 (src/platform/utf16.cpp).
//
// Properties, checked on every input (a violation aborts):
//   1. The input read as 16-bit units (little-endian, any values, lone
//      surrogates included): toUtf16(fromUtf16(units)) == units.
//   2. The input read as bytes: decodeWtf8 at every position either refuses
//      (0) or returns a length of 1 to 4 within the input and a code point
//      up to U+10FFFF whose shortest WTF-8 form is exactly those bytes.
//   3. Bytes that are well-formed WTF-8 (every sequence decodes, and no
//      encoded high surrogate is directly followed by an encoded low one,
//      which WTF-8 writes as one four-byte sequence) come back unchanged
//      through UTF-16: fromUtf16(toUtf16(s)) == s. For any bytes, the UTF-16
//      form is stable: toUtf16(fromUtf16(toUtf16(s))) == toUtf16(s).
//   4. toWidePath(s) fails with invalidArgument() exactly when s holds a NUL,
//      and otherwise equals toUtf16(s).
#include "fuzz.h"
#include "platform/utf16.h"

using namespace wexil;
using wexil::fuzz::check;

namespace {

// The shortest generalized UTF-8 form of a code point (surrogates too).
std::string encode(char32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

bool isHigh(char32_t cp) { return cp >= 0xD800 && cp <= 0xDBFF; }
bool isLow(char32_t cp) { return cp >= 0xDC00 && cp <= 0xDFFF; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = fuzz::text(data, size);

    std::u16string units;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        units += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    }
    check(toUtf16(fromUtf16(units)) == units, "UTF-16 -> WTF-8 -> UTF-16 is the identity");

    for (std::size_t i = 0; i < size; ++i) {
        char32_t cp = 0;
        std::size_t n = decodeWtf8(input, i, cp);
        if (n == 0) continue;
        check(n <= 4 && n <= size - i, "a decoded sequence lies within the input");
        check(cp <= 0x10FFFF, "a decoded code point is at most U+10FFFF");
        check(encode(cp) == input.substr(i, n), "a decoded sequence is the shortest form of its code point");
    }

    bool wellFormed = true;
    bool previousHigh = false;
    for (std::size_t i = 0; i < size && wellFormed;) {
        char32_t cp = 0;
        std::size_t n = decodeWtf8(input, i, cp);
        if (n == 0 || (previousHigh && isLow(cp))) wellFormed = false;
        previousHigh = isHigh(cp);
        i += n;
    }
    std::u16string wide = toUtf16(input);
    std::string back = fromUtf16(wide);
    if (wellFormed) check(back == input, "WTF-8 -> UTF-16 -> WTF-8 is the identity");
    check(toUtf16(back) == wide, "the UTF-16 form is stable");

    auto path = toWidePath(input);
    if (input.find('\0') != std::string_view::npos) {
        check(!path && path.error().message() == invalidArgument().message() &&
                  path.error().has(Condition::invalidArgument),
              "a path with a NUL is refused");
    } else {
        check(path && *path == wide, "a path without NUL converts like any string");
    }
    return 0;
}
