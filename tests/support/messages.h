// The refusal texts of a file that differs from its record, written out in
// full for the tests to compare against.
#pragma once

#include <cstdint>
#include <string>

namespace wexil::test {

inline std::string sizeMessage(const std::string& path, std::int64_t expected, std::int64_t got) {
    return "security warning: " + path + " failed its size check (expected " + std::to_string(expected) +
           ", got " + std::to_string(got) + "); refusing to execute";
}
inline std::string integrityMessage(const std::string& path, const std::string& expected, const std::string& got) {
    return "security warning: " + path + " failed its integrity check (expected " + expected + ", got " + got +
           "); refusing to execute";
}
// `piece` counts from 1.
inline std::string pieceMessage(const std::string& path, std::size_t piece) {
    return "security warning: " + path + " failed its integrity check (piece " + std::to_string(piece) +
           " differs from the payload's, whose pieces and whole disagree); refusing to execute";
}

}  // namespace wexil::test
