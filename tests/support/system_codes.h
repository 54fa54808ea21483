// The platform's table of system codes and the condition each must be
// classified into, defined in error_<platform>_test.cpp and checked by one
// test in error_test.cpp.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/error.h"

namespace wexil::test {

struct CodeCase {
    std::int64_t code;
    Condition cond;
};

extern const std::vector<CodeCase> systemCodeCases;

}  // namespace wexil::test
