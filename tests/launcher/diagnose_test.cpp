#include "launcher/diagnose.h"

#include <gtest/gtest.h>

#include "support/elf_fixture.h"
#include "support/support.h"

namespace wexil {
namespace {

const std::string permissionTail =
    "; ensure the cached runtime is executable and its filesystem is not mounted noexec, or set "
    "WEXIL_RUNTIME_CACHE_DIR to an executable location";

std::string missingLoaderMessage(const std::string& interp, const std::string& hint, const std::string& node) {
    return "failed to start node: the embedded node runtime requires the ELF interpreter " + interp +
           ", which does not exist on this system -- " + hint + ". The cached runtime itself is present (" + node +
           "); it is the loader that is missing. Rebuild this application with a target matching the host's C "
           "library";
}

const std::string muslHint =
    "this binary carries a musl build of node, but this host does not provide that loader (it looks like a "
    "glibc system, e.g. Debian or Ubuntu)";
const std::string glibcHint =
    "this binary carries a glibc build of node, but this host does not provide that loader (it looks like a "
    "musl system, e.g. Alpine)";

// The start error as the process layer reports it: the system's error
// wrapped with the program path.
Error startError(const std::string& node, Condition cond, const char* text) {
    return wrapf("%s: %w", {node}, Error::system(text, 2, cond));
}

class ExplainStartFailureTest : public ::testing::Test {
protected:
    // A runtime naming `interp` as its loader.
    std::string runtimeWith(const std::string& interp, const std::string& name = "node", std::uint16_t machine = 0) {
        test::ElfSpec s;
        s.interp = interp;
        s.machine = machine;
        std::string path = dir / name;
        test::writeFile(path, test::buildElf(s));
        return path;
    }
    test::TempDir dir;
    const std::string missingMusl = "/nonexistent-wexil/lib/ld-musl-x86_64.so.1";
    const std::string missingGlibc = "/nonexistent-wexil/lib64/ld-linux-x86-64.so.2";
};

TEST_F(ExplainStartFailureTest, PermissionErrorGivesExecuteAdviceWhateverElseHolds) {
    std::string node = runtimeWith(missingMusl);
    Error err = startError(node, Condition::permission, "permission denied");
    Error got = explainStartFailure(node, wrapf("outer: %w", {}, err));
    EXPECT_EQ(got.message(), "failed to start node: outer: " + node + ": permission denied" + permissionTail);
    EXPECT_TRUE(got.isPermission());
    EXPECT_TRUE(got.is(err));
}

// AppLocker and software restriction policies, WDAC and Smart App Control
// refuse a runtime in a folder the user can write; the cache can move.
TEST_F(ExplainStartFailureTest, ApplicationControlRefusalNamesThePolicyAndTheWayOut) {
    std::string node = dir / "node.exe";
    Error err = wrapf("%s: %w", {node}, Error::system("blocked by policy", 1260, Condition::blockedByPolicy));
    Error got = explainStartFailure(node, wrapf("outer: %w", {}, err));
    EXPECT_EQ(got.message(), "failed to start node: outer: " + node +
                                 ": blocked by policy; the system's application control policy blocked the runtime at "
                                 "this path; set WEXIL_RUNTIME_CACHE_DIR to a location the policy allows");
    EXPECT_TRUE(got.is(err));
}

TEST_F(ExplainStartFailureTest, MissingLoaderNamesItWithTheMatchingHint) {
    struct LoaderCase {
        std::string interp, hint;
        std::uint16_t machine = 0;
    };
    const LoaderCase cases[] = {
        {missingMusl, muslHint},
        {missingGlibc, glibcHint},
        // arm64's glibc and musl loaders, in an arm64 runtime (EM_AARCH64).
        {"/nonexistent-wexil/lib/ld-linux-aarch64.so.1", glibcHint, 183},
        {"/nonexistent-wexil/lib/ld-musl-aarch64.so.1", muslHint, 183},
        {"/nonexistent-wexil/MUSL/ld.so", glibcHint},  // the test is case-sensitive
        {"/nonexistent-wexil/odd\tname\"", glibcHint},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.interp);
        std::string node = runtimeWith(c.interp, "node", c.machine);
        Error got = explainStartFailure(node, startError(node, Condition::notFound, "no such file or directory"));
        EXPECT_EQ(got.message(), missingLoaderMessage(quote(c.interp), c.hint, node));
        EXPECT_FALSE(got.isNotFound());  // this message does not wrap the start error
    }
}

TEST_F(ExplainStartFailureTest, GenericMessageWhenTheLoaderIsNotTheCause) {
    std::string present = dir / "loader";
    test::writeFile(present, "x");
    test::ElfSpec noInterp;
    noInterp.withInterp = false;
    std::string staticNode = dir / "static";
    test::writeFile(staticNode, test::buildElf(noInterp));
    std::string notElf = dir / "node.exe";
    test::writeFile(notElf, "MZ" + std::string(100, '\0'));

    struct GenericCase {
        const char* what;
        std::string node;
        Condition cond;
    };
    const GenericCase cases[] = {
        {"runtime itself missing", dir / "gone", Condition::notFound},
        {"not an ELF file", notElf, Condition::notFound},
        {"no interpreter header", staticNode, Condition::notFound},
        {"interpreter of NULs only", runtimeWith("", "nuls"), Condition::notFound},
        {"interpreter present", runtimeWith(present, "withloader"), Condition::notFound},
        {"another kind of error", runtimeWith(missingMusl, "other"), Condition::other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Error err = startError(c.node, c.cond, "the system's words");
        Error got = explainStartFailure(c.node, err);
        EXPECT_EQ(got.message(), "failed to start node: " + c.node + ": the system's words");
        EXPECT_TRUE(got.is(err));
    }
}

}  // namespace
}  // namespace wexil
