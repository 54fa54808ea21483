// The rule for the names of library files: the launcher refuses any other
// name in its library table and archive. The packer (JavaScript) keeps its
// own copy of the rule; both test suites read one table of names,
// packages/wexil/test/fixtures/file-names.txt, so the two cannot drift
// apart.
#pragma once

#include <string>
#include <string_view>

namespace wexil {

// A plain file name: not empty, not "." or "..", no '/', '\\', ':' or NUL.
inline bool canonicalFileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    if (name.find_first_of("/\\:") != std::string_view::npos) return false;
    return name.find('\0') == std::string_view::npos;
}

// A plain file name that a Windows directory can hold as itself: not a
// device name (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, in any case,
// alone or before a dot: "nul.dll" opens the device too), and not ending
// in a dot or a space, which Windows strips. Windows also cannot hold two
// names that differ only in case (windowsNameKey).
inline bool windowsFileName(std::string_view name) {
    if (!canonicalFileName(name)) return false;
    if (name.back() == '.' || name.back() == ' ') return false;
    std::string_view base = name.substr(0, name.find('.'));
    auto is = [](std::string_view text, std::string_view word) {
        if (text.size() != word.size()) return false;
        for (std::size_t i = 0; i < word.size(); ++i) {
            char c = text[i] >= 'a' && text[i] <= 'z' ? static_cast<char>(text[i] - 'a' + 'A') : text[i];
            if (c != word[i]) return false;
        }
        return true;
    };
    if (is(base, "CON") || is(base, "PRN") || is(base, "AUX") || is(base, "NUL")) return false;
    if (base.size() == 4 && base[3] >= '1' && base[3] <= '9') {
        std::string_view stem = base.substr(0, 3);
        if (is(stem, "COM") || is(stem, "LPT")) return false;
    }
    return true;
}

// The key under which Windows compares file names, ASCII letters folded
// to upper case: two names with one key cannot both be in one directory.
// Letters beyond ASCII are left as they are, so a pair that differs only
// in the case of such a letter is not caught here.
inline std::string windowsNameKey(std::string_view name) {
    std::string key(name);
    for (char& c : key) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return key;
}

}  // namespace wexil
