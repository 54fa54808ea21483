// Fuzz target: environment entries and the Windows environment block
// (environmentName, dedupEnvironment, windowsEnvironmentEntries,
// packEnvironmentBlock in src/platform/cmdline.cpp).
//
// The input cut at NUL bytes is a system root followed by the entries.
// Properties, checked on every input against the rules the header states,
// written here a second, slower way (a violation aborts):
//   1. environmentName: nullopt for an entry without '=' after its first
//      character; otherwise the text before the first '=' that is not the
//      entry's first character.
//   2. dedupEnvironment, with and without letter case: exactly the entries
//      that are not empty and are the last of their name (or have none), in
//      their order.
//   3. windowsEnvironmentEntries: that list ignoring case, plus
//      "SYSTEMROOT=<root>" when no entry has that name, stably sorted by
//      upper-cased name; so names are unique ignoring case, one is
//      SYSTEMROOT, and the list is in order.
//   4. packEnvironmentBlock: each entry in UTF-16 followed by NUL, then NUL.
#include <algorithm>
#include <optional>

#include "fuzz.h"
#include "platform/cmdline.h"
#include "platform/utf16.h"

using namespace wexil;
using wexil::fuzz::check;

namespace {

std::optional<std::string> nameOf(const std::string& e) {
    // Not counting a first '=', so "=C:=C:\\dir" is named "=C:".
    std::size_t at = e.find('=', 1);
    if (at == std::string::npos) return std::nullopt;
    return e.substr(0, at);
}

std::string upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

std::vector<std::string> dedup(const std::vector<std::string>& env, bool ignoreCase) {
    auto key = [&](const std::string& e) -> std::optional<std::string> {
        auto n = nameOf(e);
        if (n && ignoreCase) return upper(*n);
        return n;
    };
    std::vector<std::string> out;
    for (std::size_t k = 0; k < env.size(); ++k) {
        if (env[k].empty()) continue;
        auto name = key(env[k]);
        bool later = false;
        for (std::size_t j = k + 1; name && j < env.size() && !later; ++j) later = key(env[j]) == name;
        if (!later) out.push_back(env[k]);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> pieces = fuzz::split(fuzz::text(data, size), '\0');
    std::string root = pieces.front();
    std::vector<std::string> env(pieces.begin() + 1, pieces.end());
    if (env.size() > 200) return 0;  // the references are quadratic

    for (const std::string& e : env) {
        auto got = environmentName(e);
        auto want = nameOf(e);
        check(got.has_value() == want.has_value() && (!got || *got == *want), "environmentName follows its rule");
    }
    check(dedupEnvironment(env, false) == dedup(env, false), "dedupEnvironment (case kept) follows its rule");
    check(dedupEnvironment(env, true) == dedup(env, true), "dedupEnvironment (case ignored) follows its rule");

    std::vector<std::string> want = dedup(env, true);
    bool hasRoot = std::any_of(want.begin(), want.end(), [](const std::string& e) {
        auto n = nameOf(e);
        return n && upper(*n) == "SYSTEMROOT";
    });
    if (!hasRoot) want.push_back("SYSTEMROOT=" + root);
    auto sortKey = [](const std::string& e) { return upper(nameOf(e).value_or("")); };
    std::stable_sort(want.begin(), want.end(),
                     [&](const std::string& a, const std::string& b) { return sortKey(a) < sortKey(b); });
    std::vector<std::string> entries = windowsEnvironmentEntries(env, root);
    check(entries == want, "windowsEnvironmentEntries follows its rule");

    std::u16string block;
    for (const std::string& e : entries) block += toUtf16(e) + u'\0';
    block += u'\0';
    check(packEnvironmentBlock(entries) == block, "packEnvironmentBlock follows its rule");
    return 0;
}
