#include <gtest/gtest.h>

#include <cerrno>

#include "platform/error.h"
#include "support/system_codes.h"

namespace wexil {

const std::vector<test::codeCase> test::systemCodeCases = {
    {ENOENT, condition::notFound},     {ENOTDIR, condition::notFound}, {EACCES, condition::permission},
    {EPERM, condition::permission},    {EEXIST, condition::exists},    {ELOOP, condition::other},
    {EINVAL, condition::invalidArgument}, {EISDIR, condition::other},  {EAGAIN, condition::other},
};

namespace {

TEST(SystemError, ErrnoWording) {
    EXPECT_EQ(systemError(ENOENT).message(), "No such file or directory");
    EXPECT_TRUE(systemError(EACCES).is_permission());
}

TEST(SystemError, InvalidArgumentIsEinval) {
    Error e = invalidArgument();
    EXPECT_EQ(e.code(), EINVAL);
    EXPECT_EQ(e.message(), "Invalid argument");
    EXPECT_EQ(e.cond(), condition::invalidArgument);
}

}  // namespace
}  // namespace wexil
