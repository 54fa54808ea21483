/*
 * Checks how platform failures turn into Error values: which condition a system code gets, how its
 * text reads on one line, and what is still recognisable once wrapf has put context around it.
 * Real failures are provoked in a temporary directory through the file-system, lock-file and
 * safe-open calls, so the context each of them adds is pinned along with the classification. The
 * system's own error sits at the bottom of a chain of causes, and the queries on an outer error
 * have to search down that chain. The remaining cases pin the text helpers, format and quote, by
 * exact output.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/error.h"
#include "platform/fs.h"
#include "platform/lock.h"
#include "platform/safe_open.h"
#include "support/system_codes.h"
#include "support/support.h"

namespace wexil {
namespace {

using namespace std::string_literals;

// Every code of the platform's table: its condition, and the system's
// wording on one line without a final full stop or blank (FormatMessage
// ends with ".\r\n").
TEST(SystemError, ClassificationAndWording) {
    // With an empty table the loop below would pass without checking a single code.
    ASSERT_FALSE(test::systemCodeCases.empty());
    for (const auto& c : test::systemCodeCases) {
        SCOPED_TRACE(c.code);
        Error e = systemError(c.code);
        EXPECT_TRUE(e.hasCode());
        EXPECT_EQ(e.code(), c.code);
        EXPECT_EQ(e.cond(), c.cond);
        // Has to be an ASSERT: back() on an empty string, used below, is undefined.
        ASSERT_FALSE(e.message().empty());
        EXPECT_EQ(e.message().find_first_of("\r\n"), std::string::npos) << e.message();
        EXPECT_NE(e.message().back(), '.') << e.message();
        EXPECT_NE(e.message().back(), ' ') << e.message();
    }
}

TEST(Error, ClassificationOfRealFailuresSurvivesWrapping) {
    test::TempDir dir;
    const std::string existing = dir / "here";
    ASSERT_TRUE(makeDir(existing, 0700));
    const std::string missing = dir / "missing";
    // The parent is absent here, so creating this directory or opening a lock file there fails on
    // the parent, not on the name.
    const std::string child = joinPath({missing, "child"});
    // The s suffix keeps all three bytes. Built from a plain literal, the string would end at the
    // NUL and name the relative path "a".
    const std::string nul = "a\0b"s;
    test::writeFile(dir / "f", "f");
    test::writeFile(dir / "g", "g");

    // Each failure names its operation and path ahead of the system's text,
    // and keeps the system's classification one level down.
    struct Row {
        const char* name;
        Error err;
        std::string context;
        Condition cond;
    };
    // The calls run while the array is being built, from top to bottom, so every failure has
    // happened before the first check. The context names the step that failed, not the function
    // called: listDir reports "open", and both hasReparsePoint and openRegularFile report "lstat".
    const Row rows[] = {
        {"lstat of a missing path", lstatPath(missing).error(), "lstat " + missing, Condition::notFound},
        {"stat of a missing path", statPath(missing).error(), "stat " + missing, Condition::notFound},
        {"listing a missing directory", listDir(missing).error(), "open " + missing, Condition::notFound},
        {"directory with a missing parent", makeDir(child, 0700).error(), "mkdir " + child, Condition::notFound},
        {"existing directory", makeDir(existing, 0700).error(), "mkdir " + existing, Condition::exists},
        {"existing file name", createExclusive(existing, 0600).error(), "create " + existing, Condition::exists},
        {"mode of a missing path", setMode(missing, 0700).error(), "chmod " + missing, Condition::notFound},
        {"rename of a missing path", renameNoReplace(missing, dir / "to").error(),
         "rename " + missing + " to " + (dir / "to"), Condition::notFound},
        {"rename onto an existing name", renameNoReplace(dir / "f", dir / "g").error(),
         "rename " + (dir / "f") + " to " + (dir / "g"), Condition::exists},
        {"removal of a missing file", removeFile(missing).error(), "remove " + missing, Condition::notFound},
        {"reparse test of a missing path", hasReparsePoint(missing).error(), "lstat " + missing,
         Condition::notFound},
        {"safe open of a missing file", openRegularFile(missing).error(), "lstat " + missing, Condition::notFound},
        {"lock file in a missing directory", openLockFile(child).error(), "open " + child, Condition::notFound},
        {"NUL in a path", lstatPath(nul).error(), "lstat " + nul, Condition::invalidArgument},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // The next line dereferences the cause, so a null one must end the test here.
        ASSERT_NE(r.err.cause(), nullptr) << r.err.message();
        const Error& system = *r.err.cause();
        EXPECT_EQ(r.err.message(), r.context + ": " + system.message());
        // The outer error only adds context; the code belongs to the cause.
        EXPECT_FALSE(r.err.hasCode());
        EXPECT_TRUE(system.hasCode());
        EXPECT_EQ(system.cond(), r.cond);
        EXPECT_EQ(system.message().find('\n'), std::string::npos);
        EXPECT_NE(system.message().back(), '.');

        // Two more layers, so that the system's error is three causes below the outermost one. For
        // the first row the text becomes "outer: creating x: lstat <dir>/missing: <system text>",
        // and has() must walk the whole chain to find notFound.
        Error once = wrapf("creating %s: %w", {"x"}, r.err);
        Error twice = wrapf("outer: %w", {}, once);
        EXPECT_TRUE(r.err.has(r.cond));
        EXPECT_TRUE(twice.has(r.cond));
        EXPECT_FALSE(twice.hasCode());  // the wrapper has no code of its own
        EXPECT_EQ(twice.message(), "outer: creating x: " + r.err.message());
        // The shorthand queries search the chain as has() does. In the NUL row the condition is
        // invalidArgument, so all three of them must be false.
        EXPECT_EQ(twice.isNotFound(), r.cond == Condition::notFound);
        EXPECT_EQ(twice.isExists(), r.cond == Condition::exists);
        EXPECT_FALSE(twice.isPermission());
    }
}

// A busy lock is recognised by which error it is, not by its text or a condition. Wrapping and
// copying must therefore keep the identity, while a new error with equal text must not gain it.
TEST(Error, LockBusyIsRecognisedByIdentityThroughWrapping) {
    EXPECT_EQ(errLockBusy.message(), "cache lock busy");
    Error wrapped = wrapf("pruning %s: %w", {"k"}, errLockBusy);
    EXPECT_TRUE(wrapped.is(errLockBusy));
    EXPECT_TRUE(wrapf("again: %w", {}, wrapped).is(errLockBusy));
    // Same text, different error.
    EXPECT_FALSE(Error("cache lock busy").is(errLockBusy));
    EXPECT_FALSE(errorf("%s", {errLockBusy.message()}).is(errLockBusy));
    // A copy is the same error.
    Error copy = errLockBusy;
    EXPECT_TRUE(copy.is(errLockBusy));
}

TEST(Error, InvalidArgumentError) {
    // The platform's own code and wording: EINVAL, or ERROR_INVALID_NAME.
    Error e = invalidArgument();
    // The path separator tells the platforms apart at run time, without a preprocessor branch.
    const int code = pathSeparator == '/' ? 22 : 123;
    EXPECT_TRUE(e.hasCode());
    EXPECT_EQ(e.code(), code);
    EXPECT_EQ(e.message(), systemError(code).message());
    EXPECT_EQ(e.cond(), Condition::invalidArgument);
}

// The input is a string_view so that a row can give its length and hold NUL bytes. The expected
// text has those escaped, so a C string is enough for it.
struct QuoteCase {
    const char* name;
    std::string_view in;
    const char* out;
};

constexpr QuoteCase quoteCases[] = {
    {"plain", "abc", R"("abc")"},
    {"empty", "", R"("")"},
    {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
    {"named escapes", "\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
    {"other control bytes", std::string_view("\x00\x01\x1b\x7f", 4), R"("\x00\x01\x1b\x7f")"},
    {"printable UTF-8 kept", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
    {"invalid bytes", "a\xff\xc3(b", R"("a\xff\xc3(b")"},
    {"truncated sequence", "\xe2\x82", R"("\xe2\x82")"},
    {"overlong slash", "\xc0\xaf", R"("\xc0\xaf")"},
    {"encoded surrogate", "\xed\xa0\x80", R"("\xed\xa0\x80")"},
    {"C1 control", "\xc2\x85", R"("\u0085")"},
    {"zero-width space", "\xe2\x80\x8b", R"("\u200b")"},
    {"byte-order mark", "\xef\xbb\xbf", R"("\ufeff")"},
    {"private-use plane", "\xf3\xb0\x80\x80", R"("\U000f0000")"},
    {"tag character", "\xf3\xa0\x80\x81", R"("\U000e0001")"},
};

TEST(Error, QuoteTable) {
    for (const auto& c : quoteCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(quote(c.in), c.out);
    }
}

TEST(Error, FormatVerbs) {
    EXPECT_EQ(format("%s|%d|%v|%q|100%%", {"a b", "-3", "v", "q\n"}), "a b|-3|v|\"q\\n\"|100%");
    // A verb with no argument left puts a marker in the text at its place; the call itself does
    // not fail.
    EXPECT_EQ(format("%s and %s", {"one"}), "one and %!(MISSING)");
    EXPECT_EQ(errorf("reparse point %s", {"C:\\x"}).message(), "reparse point C:\\x");
    Error cause("root cause");
    // %w takes the separate cause argument, not one from the braces: its message goes into the
    // text and the error itself becomes cause().
    Error w = wrapf("failed to create cache directory %s: %w", {"/c"}, cause);
    EXPECT_EQ(w.message(), "failed to create cache directory /c: root cause");
    ASSERT_NE(w.cause(), nullptr);
    EXPECT_EQ(w.cause()->message(), "root cause");
}

}  // namespace
}  // namespace wexil
