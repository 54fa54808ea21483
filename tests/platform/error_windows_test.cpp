#include <gtest/gtest.h>

#include "platform/error.h"
#include "support/system_codes.h"

namespace wexil {

// Win32 codes: file / path not found, bad network path, access denied, file
// exists, already exists, lock violation, invalid parameter, invalid name,
// sharing violation, directory not empty.
const std::vector<test::codeCase> test::systemCodeCases = {
    {2, condition::notFound},        {3, condition::notFound},   {53, condition::notFound},
    {5, condition::permission},      {80, condition::exists},    {183, condition::exists},
    {33, condition::other},         {87, condition::invalidArgument}, {123, condition::invalidArgument},
    {32, condition::other},          {145, condition::other},
};

namespace {

TEST(SystemError, InvalidArgumentIsInvalidName) {
    Error e = invalidArgument();
    EXPECT_EQ(e.code(), 123);  // ERROR_INVALID_NAME
    EXPECT_EQ(e.message(), systemError(123).message());
    EXPECT_NE(e.message(), systemError(22).message());
    EXPECT_EQ(e.cond(), condition::invalidArgument);
}

TEST(SystemError, UnknownCodeStillHasText) {
    Error e = systemError(0x2FFFFFFF);
    EXPECT_FALSE(e.message().empty());
    EXPECT_EQ(e.cond(), condition::other);
}

}  // namespace
}  // namespace wexil
