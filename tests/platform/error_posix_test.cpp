/*
 * Supplies the errno values for the shared table of system codes and checks the message text and
 * condition of errors built from them.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/error.h"
#include "support/system_codes.h"

namespace wexil {

// The qualified name defines the table in namespace test, outside the unnamed namespace, so other
// source files can link to it. ELOOP, EISDIR and EAGAIN cover codes that fall to Condition::other.
const std::vector<test::CodeCase> test::systemCodeCases = {
    {ENOENT, Condition::notFound},     {ENOTDIR, Condition::notFound}, {EACCES, Condition::permission},
    {EPERM, Condition::permission},    {EEXIST, Condition::exists},    {ELOOP, Condition::other},
    {EINVAL, Condition::invalidArgument}, {EISDIR, Condition::other},  {EAGAIN, Condition::other},
};

namespace {

TEST(SystemError, ErrnoWording) {
    EXPECT_EQ(systemError(ENOENT).message(), "No such file or directory");
    EXPECT_TRUE(systemError(EACCES).isPermission());
}

TEST(SystemError, InvalidArgumentIsEinval) {
    Error e = invalidArgument();
    EXPECT_EQ(e.code(), EINVAL);
    EXPECT_EQ(e.message(), "Invalid argument");
    EXPECT_EQ(e.cond(), Condition::invalidArgument);
}

}  // namespace
}  // namespace wexil
