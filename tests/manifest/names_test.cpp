// The one rule for library names: the launcher's table and archive checks
// call this function, and the packer's tests read the same table of names
// (tests/data/file-names.txt) against the packer's own copy of the rule.
#include "manifest/names.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "support/support.h"

namespace wexil {
namespace {

struct NameRow {
    std::string name;
    bool plain = false;
};

// The name between the quotes of `quoted`, with its escapes undone, or
// nullopt when the text is not one well-formed quoted name.
std::optional<std::string> unquote(std::string_view quoted) {
    if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return std::nullopt;
    std::string name;
    for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
        char c = quoted[i];
        if (c == '"') return std::nullopt;
        if (c != '\\') {
            name += c;
            continue;
        }
        if (i + 2 >= quoted.size()) return std::nullopt;
        char e = quoted[++i];
        if (e == '\\' || e == '"') {
            name += e;
        } else if (e == 'x' && i + 3 < quoted.size()) {
            std::string hex(quoted.substr(i + 1, 2));
            if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return std::nullopt;
            name += static_cast<char>(std::stoi(hex, nullptr, 16));
            i += 2;
        } else {
            return std::nullopt;
        }
    }
    return name;
}

std::vector<NameRow> readTable() {
    std::string text = test::readFile(std::string(WEXIL_SOURCE_DIR) + "/tests/data/file-names.txt");
    std::vector<NameRow> rows;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + at, end - at);
        at = end + 1;
        if (line.empty() || line.front() == '#') continue;
        std::size_t space = line.find(' ');
        std::string_view kind = line.substr(0, space);
        std::optional<std::string> name =
            space == std::string_view::npos ? std::nullopt : unquote(line.substr(space + 1));
        if ((kind != "plain" && kind != "refused") || !name) {
            ADD_FAILURE() << "malformed row: " << line;
            continue;
        }
        rows.push_back({*name, kind == "plain"});
    }
    return rows;
}

TEST(CanonicalFileName, FollowsTheSharedTable) {
    std::vector<NameRow> rows = readTable();
    // Both kinds, a NUL inside a name and a backslash among them: the table
    // was read whole and its escapes undone.
    bool nul = false, backslash = false, plain = false, refused = false;
    for (const NameRow& r : rows) {
        SCOPED_TRACE(quote(r.name));
        EXPECT_EQ(canonicalFileName(r.name), r.plain);
        nul = nul || r.name.find('\0') != std::string::npos;
        backslash = backslash || r.name.find('\\') != std::string::npos;
        (r.plain ? plain : refused) = true;
    }
    EXPECT_TRUE(nul && backslash && plain && refused);
}

}  // namespace
}  // namespace wexil
