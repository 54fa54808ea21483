// Conversion between UTF-8 and UTF-16 for the Windows system calls.
//
// Windows names are sequences of 16-bit units that need not be valid UTF-16:
// a lone surrogate is a legal file-name character there. So the 8-bit side is
// WTF-8: UTF-8 in which a lone surrogate is written as its own three-byte
// form. A UTF-16 string converted to WTF-8 and back is unchanged, whatever it
// holds. Converting in the other direction, bytes that are not WTF-8 become
// U+FFFD.
//
// The strings are char16_t so that this header stays free of wchar_t; on the
// Windows target wchar_t has the same 16-bit units, and the Windows files
// reinterpret between the two.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace wexil {

// Decodes the WTF-8 sequence that starts at s[i] into `cp` and returns its
// length, or 0 when the bytes there do not start a valid sequence (overlong
// forms and values past U+10FFFF included). Surrogate code points are
// accepted: that is what WTF-8 adds to UTF-8.
std::size_t decodeWtf8(std::string_view s, std::size_t i, char32_t& cp);

// decodeWtf8 without surrogate code points: plain UTF-8.
std::size_t decodeUtf8(std::string_view s, std::size_t i, char32_t& cp);

// True when all of `s` is well-formed UTF-8: no overlong forms, no
// surrogates, nothing above U+10FFFF.
bool isWellFormedUtf8(std::string_view s);

// WTF-8 (or plain UTF-8) to UTF-16.
std::u16string toUtf16(std::string_view s);

// UTF-16 (possibly with lone surrogates) to WTF-8.
std::string fromUtf16(std::u16string_view s);

// A path or other system-call string converted to UTF-16. Fails with
// invalidArgument() when `s` holds a NUL, which no
// system call could receive intact.
[[nodiscard]] Result<std::u16string> toWidePath(std::string_view s);

}  // namespace wexil
