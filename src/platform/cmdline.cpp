/*
 * Converts between argument lists and Windows command lines, and prepares an environment for a
 * Windows process. parseCommandLine and encodeArgument apply the same backslash and quote rules in
 * opposite directions, so a change to one needs its match in the other. For the environment,
 * windowsEnvironmentEntries removes overridden entries, ensures a SYSTEMROOT and sorts;
 * packEnvironmentBlock then only joins what it is given.
 */
#include "platform/cmdline.h"

#include <algorithm>
#include <unordered_map>

#include "platform/utf16.h"

namespace wexil {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upperName(std::string_view name) {
    std::string out(name);
    for (char& c : out) c = upper(c);
    return out;
}

}  // namespace

// Only an empty line yields selfPath; a line of nothing but blanks yields an empty list.
std::vector<std::string> parseCommandLine(std::string_view line, std::string_view selfPath) {
    if (line.empty()) return {std::string(selfPath)};

    std::vector<std::string> args;
    std::size_t i = 0;
    const std::size_t n = line.size();
    while (true) {
        while (i < n && isBlank(line[i])) ++i;
        if (i == n) break;

        std::string arg;
        bool quoted = false;
        // A blank ends the argument only outside quotes, so an unclosed quote runs to the line's
        // end. A bare pair of quotes still enters this loop and yields an empty argument.
        while (i < n && (quoted || !isBlank(line[i]))) {
            if (line[i] == '\\') {
                // Backslashes are special only before a quote. Three and a quote give one
                // backslash and a literal quote; four give two backslashes and a quote that opens
                // or closes; in C:\a the backslash stays as it is.
                std::size_t slashes = 0;
                while (i < n && line[i] == '\\') ++slashes, ++i;
                if (i < n && line[i] == '"') {
                    arg.append(slashes / 2, '\\');
                    if (slashes % 2 == 1) {
                        arg += '"';
                        ++i;
                    }
                    // An even run leaves the quote to the branch below.
                } else {
                    arg.append(slashes, '\\');
                }
                continue;
            }
            if (line[i] == '"') {
                // Inside quotes a doubled quote is one literal quote and also ends the quoted
                // part: "a""b c" splits into a"b and c.
                if (quoted && i + 1 < n && line[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                    quoted = false;
                } else {
                    quoted = !quoted;
                    ++i;
                }
                continue;
            }
            arg += line[i++];
        }
        args.push_back(std::move(arg));
    }
    return args;
}

// Adds quotes only for blanks or an empty argument, which would otherwise vanish from the line.
// The argument a"b becomes a\"b, and x\"y becomes x\\\"y.
std::string encodeArgument(std::string_view arg) {
    if (arg.empty()) return "\"\"";
    bool blanks = false;
    bool escaping = false;
    for (char c : arg) {
        if (isBlank(c)) blanks = true;
        if (c == '"' || c == '\\') escaping = true;
    }
    if (!escaping) {
        if (!blanks) return std::string(arg);
        return "\"" + std::string(arg) + "\"";
    }

    std::string out;
    if (blanks) out += '"';
    std::size_t slashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++slashes;
            out += c;
        } else if (c == '"') {
            // The backslashes already written become literal only when
            // doubled, and one more makes the quote itself literal.
            out.append(slashes + 1, '\\');
            out += c;
            slashes = 0;
        } else {
            slashes = 0;
            out += c;
        }
    }
    if (blanks) {
        // Trailing backslashes would otherwise escape the closing quote.
        out.append(slashes, '\\');
        out += '"';
    }
    return out;
}

std::string buildCommandLine(const std::vector<std::string>& args) {
    std::string line;
    for (std::size_t k = 0; k < args.size(); ++k) {
        if (k > 0) line += ' ';
        line += encodeArgument(args[k]);
    }
    return line;
}

// A leading '=' belongs to the name, as in Windows' per-drive entries: "=C:=C:\dir" has the name
// "=C:". An entry with no further '=' has no name.
std::optional<std::string_view> environmentName(std::string_view entry) {
    std::size_t from = entry.starts_with('=') ? 1 : 0;
    std::size_t eq = entry.find('=', from);
    if (eq == std::string_view::npos) return std::nullopt;
    return entry.substr(0, eq);
}

std::vector<std::string> dedupEnvironment(const std::vector<std::string>& env, bool ignoreCase) {
    // Index of the last entry of each name; an entry survives only there.
    std::unordered_map<std::string, std::size_t> last;
    // Later entries overwrite the index: A=1, B=2, a=3 with ignoreCase leave B=2, a=3.
    for (std::size_t k = 0; k < env.size(); ++k) {
        auto name = environmentName(env[k]);
        if (!name) continue;
        last[ignoreCase ? upperName(*name) : std::string(*name)] = k;
    }
    std::vector<std::string> out;
    out.reserve(env.size());
    for (std::size_t k = 0; k < env.size(); ++k) {
        if (env[k].empty()) continue;
        auto name = environmentName(env[k]);
        // The first loop stored every name under this same key, so the lookup inserts nothing.
        // Non-empty entries without a name are kept.
        if (name && last[ignoreCase ? upperName(*name) : std::string(*name)] != k) continue;
        out.push_back(env[k]);
    }
    return out;
}

std::vector<std::string> windowsEnvironmentEntries(const std::vector<std::string>& env,
                                                   std::string_view systemRoot) {
    std::vector<std::string> entries = dedupEnvironment(env, true);
    bool hasSystemRoot = std::any_of(entries.begin(), entries.end(), [](const std::string& e) {
        auto name = environmentName(e);
        return name && upperName(*name) == "SYSTEMROOT";
    });
    if (!hasSystemRoot) entries.push_back("SYSTEMROOT=" + std::string(systemRoot));

    // Entries without a name get an empty key and so sort first.
    auto key = [](const std::string& e) { return upperName(environmentName(e).value_or("")); };
    // The system expects the block sorted; a stable sort leaves an already
    // sorted list exactly as it is.
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(entries.size());
    // std::move is only a cast here: key(e) has read the string before emplace_back moves it.
    for (auto& e : entries) keyed.emplace_back(key(e), std::move(e));
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    entries.clear();
    for (auto& [k, e] : keyed) entries.push_back(std::move(e));
    return entries;
}

// Each entry ends in a NUL and one more ends the block, so "A=1" alone takes 5 units. An empty
// entry would end the block early; dedupEnvironment drops those.
std::u16string packEnvironmentBlock(const std::vector<std::string>& entries) {
    std::u16string block;
    for (const auto& e : entries) {
        block += toUtf16(e);
        block += u'\0';
    }
    block += u'\0';
    return block;
}

}  // namespace wexil
