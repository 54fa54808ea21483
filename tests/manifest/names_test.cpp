// The one rule for library names: the launcher's table and archive checks
// call this function, and the packer's tests read the same table of names
// (packages/wexil/test/fixtures/file-names.txt) against the packer's own
// copy of the rule.
#include "manifest/names.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "support/support.h"

namespace wexil {
namespace {

enum class NameKind { plain, refused, refusedOnWindows, clashOnWindows };

struct NameRow {
    NameKind kind = NameKind::plain;
    std::vector<std::string> names;  // two for clashOnWindows, one otherwise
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

// The quoted names of `text`, one space between two of them.
std::optional<std::vector<std::string>> unquoteAll(std::string_view text) {
    std::vector<std::string> names;
    while (!text.empty()) {
        // A closing quote is one not escaped: count the backslashes before it.
        std::size_t end = 1;
        for (;;) {
            end = text.find('"', end);
            if (end == std::string_view::npos) return std::nullopt;
            std::size_t slashes = 0;
            while (text[end - 1 - slashes] == '\\') ++slashes;
            if (slashes % 2 == 0) break;
            ++end;
        }
        auto name = unquote(text.substr(0, end + 1));
        if (!name) return std::nullopt;
        names.push_back(*name);
        text.remove_prefix(end + 1);
        if (!text.empty()) {
            if (text.front() != ' ') return std::nullopt;
            text.remove_prefix(1);
        }
    }
    return names;
}

std::vector<NameRow> readTable() {
    std::string text = test::readFile(std::string(WEXIL_SOURCE_DIR) + "/packages/wexil/test/fixtures/file-names.txt");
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
        auto names = space == std::string_view::npos ? std::nullopt : unquoteAll(line.substr(space + 1));
        NameRow row;
        if (kind == "plain") row.kind = NameKind::plain;
        else if (kind == "refused") row.kind = NameKind::refused;
        else if (kind == "refused-on-windows") row.kind = NameKind::refusedOnWindows;
        else if (kind == "clash-on-windows") row.kind = NameKind::clashOnWindows;
        else names.reset();
        const std::size_t want = row.kind == NameKind::clashOnWindows ? 2 : 1;
        if (!names || names->size() != want) {
            ADD_FAILURE() << "malformed row: " << line;
            continue;
        }
        row.names = std::move(*names);
        rows.push_back(std::move(row));
    }
    return rows;
}

TEST(CanonicalFileName, FollowsTheSharedTable) {
    std::vector<NameRow> rows = readTable();
    // Every kind, a NUL inside a name and a backslash among them: the table
    // was read whole and its escapes undone.
    bool nul = false, backslash = false;
    std::set<NameKind> kinds;
    for (const NameRow& r : rows) {
        for (const std::string& name : r.names) {
            SCOPED_TRACE(quote(name));
            EXPECT_EQ(canonicalFileName(name), r.kind != NameKind::refused);
            EXPECT_EQ(windowsFileName(name), r.kind == NameKind::plain || r.kind == NameKind::clashOnWindows);
            nul = nul || name.find('\0') != std::string::npos;
            backslash = backslash || name.find('\\') != std::string::npos;
        }
        kinds.insert(r.kind);
    }
    EXPECT_TRUE(nul && backslash);
    EXPECT_EQ(kinds.size(), 4u);
}

// The two names of a clash row share one key, and no two plain names do
// unless they are the same name.
TEST(WindowsNameKey, TellsTheClashesOfTheSharedTable) {
    std::map<std::string, std::string> plainKeys;
    for (const NameRow& r : readTable()) {
        SCOPED_TRACE(quote(r.names.front()));
        if (r.kind == NameKind::clashOnWindows) {
            EXPECT_NE(r.names[0], r.names[1]);
            EXPECT_EQ(windowsNameKey(r.names[0]), windowsNameKey(r.names[1]));
        }
        if (r.kind != NameKind::plain) continue;
        auto [at, fresh] = plainKeys.emplace(windowsNameKey(r.names[0]), r.names[0]);
        EXPECT_TRUE(fresh || at->second == r.names[0]) << at->second;
    }
}

}  // namespace
}  // namespace wexil
