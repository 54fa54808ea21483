// The one rule for library names: the launcher's table and archive checks
// and the packer all call this function.
#include "manifest/names.h"

#include <gtest/gtest.h>

#include <string_view>

#include "platform/error.h"

namespace wexil {
namespace {

TEST(CanonicalFileName, PlainNamesOnly) {
    struct row {
        std::string_view name;
        bool plain;
    };
    const row rows[] = {
        {"libz.so.1", true}, {"..a", true}, {"a b", true}, {"\xc3\xa9", true},
        {"", false}, {".", false}, {"..", false}, {"a/b", false}, {"a\\b", false},
        {"c:x", false}, {std::string_view("a\0b", 3), false}, {"/", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(quote(r.name));
        EXPECT_EQ(canonicalFileName(r.name), r.plain);
    }
}

}  // namespace
}  // namespace wexil
