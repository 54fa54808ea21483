#include <gtest/gtest.h>

#include <cerrno>

#include "platform/error.h"

namespace wexil {
namespace {

struct codeCase {
    int code;
    condition cond;
};

constexpr codeCase codeCases[] = {
    {ENOENT, condition::notFound},     {ENOTDIR, condition::notFound}, {EACCES, condition::permission},
    {EPERM, condition::permission},    {EEXIST, condition::exists},    {ELOOP, condition::other},
    {EINVAL, condition::invalidArgument}, {EISDIR, condition::other},  {EAGAIN, condition::other},
};

TEST(SystemError, ErrnoClassificationAndWording) {
    for (const auto& c : codeCases) {
        SCOPED_TRACE(c.code);
        Error e = systemError(c.code);
        EXPECT_TRUE(e.has_code());
        EXPECT_EQ(e.code(), c.code);
        EXPECT_EQ(e.cond(), c.cond);
        ASSERT_FALSE(e.message().empty());
        EXPECT_EQ(e.message().find('\n'), std::string::npos);
        EXPECT_NE(e.message().back(), '.');
    }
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
