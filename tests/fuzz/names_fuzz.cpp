// Fuzz target: the name checks of the manifest and the cache
// (canonicalFileName and indexLibraryTable in src/manifest/, isLowerHex in
// src/platform/, isHexKey and stagingKey in src/cache/).
//
// Properties, checked on every input against the rules the header states,
// written here a second way (a violation aborts):
//   1. canonicalFileName: not empty, not "." or "..", and no '/', '\\', ':'
//      or NUL.
//   2. isLowerHex(v, n): exactly n characters, each from "0123456789abcdef";
//      isHexKey(v) is isLowerHex(v, 64).
//   3. stagingKey: for "<64 hex>.staging-<one or more bytes>" the 64 hex
//      characters, for anything else nullopt.
//   4. indexLibraryTable over the input cut at newlines as library names:
//      refuses the first name (in table order) that is not canonical or that
//      occurred before, with the matching error; otherwise indexes every
//      name, in table order.
#include <set>

#include "cache/internal.h"
#include "fuzz.h"
#include "platform/crypto.h"

using namespace wexil;
using wexil::fuzz::check;

namespace {

bool canonical(std::string_view s) {
    if (s.empty() || s == "." || s == "..") return false;
    for (char c : s) {
        if (c == '/' || c == '\\' || c == ':' || c == '\0') return false;
    }
    return true;
}

bool hex(std::string_view s, std::size_t n) {
    if (s.size() != n) return false;
    for (char c : s) {
        if (std::string_view("0123456789abcdef").find(c) == std::string_view::npos) return false;
    }
    return true;
}

std::optional<std::string> staging(std::string_view s) {
    constexpr std::string_view marker = ".staging-";
    if (s.size() <= 64 + marker.size()) return std::nullopt;
    if (!hex(s.substr(0, 64), 64) || s.substr(64, marker.size()) != marker) return std::nullopt;
    return std::string(s.substr(0, 64));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = fuzz::text(data, size);

    check(canonicalFileName(input) == canonical(input), "canonicalFileName follows its rule");
    check(isHexKey(input) == hex(input, 64), "isHexKey follows its rule");
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, size, size + 1}) {
        check(isLowerHex(input, n) == hex(input, n), "isLowerHex follows its rule");
    }
    check(stagingKey(input) == staging(input), "stagingKey follows its rule");

    BuildManifest m;
    for (const std::string& name : fuzz::split(input, '\n')) m.expectedLibraryFiles.push_back({name, 0, "", 0600});
    std::optional<std::string> refusal;
    std::set<std::string> seen;
    for (const auto& row : m.expectedLibraryFiles) {
        if (!canonical(row.name)) {
            refusal = "security warning: invalid embedded runtime library name " + quote(row.name) +
                      "; refusing to execute";
            break;
        }
        if (!seen.insert(row.name).second) {
            refusal = "security warning: duplicate embedded runtime library " + quote(row.name) +
                      "; refusing to execute";
            break;
        }
    }
    auto table = indexLibraryTable(m);
    if (refusal) {
        check(!table && table.error().message() == *refusal, "indexLibraryTable refuses the first bad name");
    } else {
        check(table.has_value(), "indexLibraryTable takes a good table");
        check(table->names.size() == m.expectedLibraryFiles.size() && table->byName.size() == m.expectedLibraryFiles.size(),
              "indexLibraryTable indexes every name");
        for (std::size_t k = 0; k < m.expectedLibraryFiles.size(); ++k) {
            check(table->names[k] == m.expectedLibraryFiles[k].name, "names stay in table order");
            check(table->byName.at(m.expectedLibraryFiles[k].name) == &m.expectedLibraryFiles[k], "each name finds its row");
        }
    }
    return 0;
}
