#include <gtest/gtest.h>

#include "platform/error.h"
#include "support/system_codes.h"

namespace wexil {

// Win32 codes: file / path not found, bad network path, access denied, file
// exists, already exists, lock violation, invalid parameter, invalid name,
// sharing violation, directory not empty.
const std::vector<test::CodeCase> test::systemCodeCases = {
    {2, Condition::notFound},        {3, Condition::notFound},   {53, Condition::notFound},
    {5, Condition::permission},      {80, Condition::exists},    {183, Condition::exists},
    {33, Condition::other},         {87, Condition::invalidArgument}, {123, Condition::invalidArgument},
    {32, Condition::other},          {145, Condition::other},
};

namespace {

TEST(SystemError, InvalidArgumentIsInvalidName) {
    Error e = invalidArgument();
    EXPECT_EQ(e.code(), 123);  // ERROR_INVALID_NAME
    EXPECT_EQ(e.message(), systemError(123).message());
    EXPECT_NE(e.message(), systemError(22).message());
    EXPECT_EQ(e.cond(), Condition::invalidArgument);
}

TEST(SystemError, UnknownCodeStillHasText) {
    Error e = systemError(0x2FFFFFFF);
    EXPECT_FALSE(e.message().empty());
    EXPECT_EQ(e.cond(), Condition::other);
}

}  // namespace
}  // namespace wexil
