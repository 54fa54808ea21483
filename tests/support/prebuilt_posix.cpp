#include <sys/stat.h>

#include "support/prebuilt.h"

namespace wexil::test {

::testing::AssertionResult withPayload(const std::string& from, const std::string& to, const std::string& payload) {
    const std::string launcher = readFile(from);
    if (launcher.empty()) return ::testing::AssertionFailure() << "cannot read " << from;
    writeFile(to, appendPayload(launcher, payload));
    if (::chmod(to.c_str(), 0755) != 0) return ::testing::AssertionFailure() << "chmod " << to;
    return ::testing::AssertionSuccess();
}

}  // namespace wexil::test
