// Windows command-line and environment-block rules. Pure string logic, so
// both targets run these.
#include "platform/cmdline.h"

#include <gtest/gtest.h>

#include "support/support.h"

namespace wexil {
namespace {

using List = std::vector<std::string>;

struct ParseCase {
    const char* line;
    // The whole expected list, program name included.
    List want;
};

TEST(ParseCommandLine, SplitsByTheLauncherRules) {
    // Before a double quote, 2n backslashes give n and the quote switches quoting, while 2n+1 give
    // n and a literal quote. So a\\"b c" yields a\b c, and a\\\"b yields a\"b. In """" the first
    // quote opens, the next two give one literal quote and close, and the fourth opens again,
    // which keeps the following " x" in the same argument.
    const ParseCase cases[] = {
        {"", {"SELF"}},
        {"   ", {}},
        {" \t \t", {}},
        {"prog", {"prog"}},
        {"prog  a\t\tb  ", {"prog", "a", "b"}},
        {R"(prog "")", {"prog", ""}},
        {R"(prog "" "")", {"prog", "", ""}},
        {R"(prog "a b" c)", {"prog", "a b", "c"}},
        {R"(prog a"b c"d)", {"prog", "ab cd"}},
        {R"(prog a\\b c\)", {"prog", R"(a\\b)", R"(c\)"}},
        {R"(prog a\"b)", {"prog", R"(a"b)"}},
        {R"(prog a\\"b c")", {"prog", R"(a\b c)"}},
        {R"(prog a\\\"b)", {"prog", R"(a\"b)"}},
        {R"(prog "tr\\" x)", {"prog", R"(tr\)", "x"}},
        {R"(prog \\\\)", {"prog", R"(\\\\)"}},
        // "" inside quotes: one literal quote, and quoting ends there.
        {R"(prog "a""b c")", {"prog", R"(a"b)", "c"}},
        {R"(prog """)", {"prog", R"(")"}},
        {R"(prog """" x)", {"prog", R"(" x)"}},
        {"prog \"open ended", {"prog", "open ended"}},
        // The program name follows the same rules.
        {R"("C:\Program Files\app.exe" -v)", {R"(C:\Program Files\app.exe)", "-v"}},
        {"prog \xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC", {"prog", "\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // "SELF" is expected only for the empty line. A line of blanks gives an empty list
        // instead.
        EXPECT_EQ(parseCommandLine(c.line, "SELF"), c.want);
    }
}

struct EncodeCase {
    const char* arg;
    const char* want;
};

TEST(EncodeArgument, QuotesAndEscapesOnlyWhereNeeded) {
    const EncodeCase cases[] = {
        {"", R"("")"},
        {"plain", "plain"},
        {"a b", R"("a b")"},
        {"a\tb", "\"a\tb\""},
        {R"(a"b)", R"(a\"b)"},
        {R"(")", R"(\")"},
        {R"(a\b)", R"(a\b)"},
        {R"(tr\)", R"(tr\)"},
        {R"(a\"b)", R"(a\\\"b)"},
        {R"(\\")", R"(\\\\\")"},
        {R"(t r\)", R"("t r\\")"},
        {R"(a b\\)", R"("a b\\\\")"},
        {R"(a "b" \c\)", R"("a \"b\" \c\\")"},
        {"\xC3\xA9 x", "\"\xC3\xA9 x\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        EXPECT_EQ(encodeArgument(c.arg), c.want);
    }
}


TEST(BuildCommandLine, RoundTripsThroughTheParser) {
    List args{"prog"};
    args.insert(args.end(), test::awkwardArguments.begin(), test::awkwardArguments.end());
    for (const auto& a : test::awkwardArguments) {
        SCOPED_TRACE(a);
        // Each argument goes through alone first, so that a failure names it. The joined line
        // below then shows that neighbours do not merge or split.
        EXPECT_EQ(parseCommandLine("prog " + encodeArgument(a), "SELF"), (List{"prog", a}));
    }
    EXPECT_EQ(parseCommandLine(buildCommandLine(args), "SELF"), args);
}

TEST(BuildCommandLine, JoinsWithSingleSpaces) {
    // The empty argument must appear as "", or the parser would see one argument fewer.
    EXPECT_EQ(buildCommandLine({R"(C:\node.exe)", "b.js", "", "a b"}), R"(C:\node.exe b.js "" "a b")");
}

TEST(EnvironmentName, EndsAtTheFirstOrForDriveEntriesSecondEquals) {
    // The first character is never taken as the separator, which lets "=C:=C:\\dir" keep "=C:" as
    // its name and leaves "=NOEQ" with none. In "A==b" the second equals sign belongs to the
    // value.
    EXPECT_EQ(environmentName("A=1"), "A");
    EXPECT_EQ(environmentName("A==b"), "A");
    EXPECT_EQ(environmentName("=C:=C:\\dir"), "=C:");
    EXPECT_EQ(environmentName("NOEQ"), std::nullopt);
    EXPECT_EQ(environmentName("=NOEQ"), std::nullopt);
    EXPECT_EQ(environmentName(""), std::nullopt);
}

TEST(DedupEnvironment, LastEntryWinsInPlace) {
    // With case ignored, "a=3" replaces "A=1", "B=4" replaces "b=2" and "=c:" replaces "=C:". The
    // empty entry is dropped in both modes, while "NOEQ" has no name to compare and passes
    // through.
    const List env = {"A=1", "b=2", "a=3", "NOEQ", "", "B=4", "=C:=C:\\a", "=c:=C:\\b"};
    EXPECT_EQ(dedupEnvironment(env, true), (List{"a=3", "NOEQ", "B=4", "=c:=C:\\b"}));
    // Exact names: http_proxy and HTTP_PROXY are two variables.
    EXPECT_EQ(dedupEnvironment(env, false), (List{"A=1", "b=2", "a=3", "NOEQ", "B=4", "=C:=C:\\a", "=c:=C:\\b"}));
    // The survivor stands where the last duplicate stood, not the first, so "X=4" comes after
    // "Y=3".
    EXPECT_EQ(dedupEnvironment({"X=1", "X=2", "Y=3", "X=4"}, false), (List{"Y=3", "X=4"}));
}

TEST(WindowsEnvironmentEntries, ReplacesAnyCaseAddsSystemRootAndSorts) {
    // The two spellings of WEXIL_EXECUTABLE must collapse into the later one. "=C:" sorts first
    // because '=' (0x3D) lies below 'A' (0x41).
    const List env = {"Path=C:\\bin",        "wexil_executable=C:\\old.exe", "ZED=1",
                      "=C:=C:\\work",        "a_b=1",                        "AB=2",
                      "WEXIL_EXECUTABLE=C:\\new.exe"};
    // Upper-cased, "AB" sorts before "A_B" ('B' < '_'); compared in lower
    // case it would not.
    EXPECT_EQ(windowsEnvironmentEntries(env, "C:\\Windows"),
              (List{"=C:=C:\\work", "AB=2", "a_b=1", "Path=C:\\bin", "SYSTEMROOT=C:\\Windows",
                    "WEXIL_EXECUTABLE=C:\\new.exe", "ZED=1"}));
}

TEST(WindowsEnvironmentEntries, SystemRootOnlyWhenMissing) {
    // A differently cased SystemRoot counts as present, and its value is kept over the one passed
    // in.
    EXPECT_EQ(windowsEnvironmentEntries({"SystemRoot=C:\\W"}, "D:\\Other"), (List{"SystemRoot=C:\\W"}));
    EXPECT_EQ(windowsEnvironmentEntries({"B=1"}, ""), (List{"B=1", "SYSTEMROOT="}));
    // A nameless entry sorts as the empty name.
    EXPECT_EQ(windowsEnvironmentEntries({"B=1", "NOEQ"}, "R"), (List{"NOEQ", "B=1", "SYSTEMROOT=R"}));
}

TEST(PackEnvironmentBlock, Utf16WithDoubleNul) {
    // The NULs are appended as single characters because appending a literal stops at its first
    // NUL. Each entry ends with one NUL, and one more ends the block.
    std::u16string want = u"A=1";
    want += u'\0';
    want += u"\u00e9=\U0001F600";
    want += u'\0';
    want += u'\xD800';  // a lone surrogate survives (WTF-8)
    want += u"=x";
    want += u'\0';
    want += u'\0';
    // The four-byte sequence becomes a surrogate pair, and the bytes ED A0 80 become the single
    // unit 0xD800.
    EXPECT_EQ(packEnvironmentBlock({"A=1", "\xC3\xA9=\xF0\x9F\x98\x80", "\xED\xA0\x80=x"}), want);
}

}  // namespace
}  // namespace wexil
