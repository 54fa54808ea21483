// Command lines and environment blocks.
//
// The Windows rules are pure string logic and live in cmdline.cpp, so both
// targets build and test them. Strings are UTF-8 (WTF-8 for text that came
// from UTF-16); every character the rules look at is ASCII, so working on
// the 8-bit form gives the same result as working on UTF-16.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wexil {

// The launcher's own argument list, program name first. Windows: parsed
// from GetCommandLineW with parseCommandLine (not the C runtime's parser,
// whose rules differ); a command line of blanks only gives an empty list.
// POSIX: the argv the process was started with.
std::vector<std::string> launcherArguments();

// Splits a Windows command-line string into arguments:
//   - an empty string gives { selfPath };
//   - spaces and tabs between arguments are skipped; an argument runs to the
//     next space or tab outside quotes;
//   - n backslashes before a double quote give n/2 backslashes; for even n
//     the quote toggles quoting, except that "" inside quotes gives one
//     literal quote and ends quoting; for odd n the quote is literal;
//   - other backslashes are copied unchanged.
// The program name is split by the same rules.
std::vector<std::string> parseCommandLine(std::string_view line, std::string_view selfPath);

// One argument encoded so that parseCommandLine (and the C runtime's
// parser) gives it back unchanged.
std::string encodeArgument(std::string_view arg);

// Every argument encoded and joined with single spaces: the child's
// command-line string.
std::string buildCommandLine(const std::vector<std::string>& args);

// The name of an environment entry: the text before its first '=', or for
// an entry that begins with '=' (Windows' per-drive "=C:=C:\dir") the text
// before its second '='. An entry without '=' has no name (nullopt).
std::optional<std::string_view> environmentName(std::string_view entry);

// Removes duplicate names: the last entry of a name wins and stays where it
// stands, earlier ones are dropped. Entries without '=' stay; empty entries
// are dropped. `ignoreCase` compares names without regard to ASCII letter
// case (Windows); POSIX names are distinct byte strings.
std::vector<std::string> dedupEnvironment(const std::vector<std::string>& env, bool ignoreCase);

// The entries of a Windows environment block, in order: de-duplicated
// without regard to case, "SYSTEMROOT=<systemRoot>" appended when no entry
// has that name, sorted by upper-cased name (bytes compared, a nameless
// entry counting as the empty name) unless already in that order.
std::vector<std::string> windowsEnvironmentEntries(const std::vector<std::string>& env,
                                                   std::string_view systemRoot);

// The entries as a CreateProcessW block: UTF-16, each ending in NUL, and one
// more NUL at the end.
std::u16string packEnvironmentBlock(const std::vector<std::string>& entries);

}  // namespace wexil
