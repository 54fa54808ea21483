// Windows reports no change time through the status queries the cache uses;
// the "nothing was written" checks compare names, sizes and modification
// times there.
#include <string>

namespace wexil::test {

std::string changeTime(const std::string&) { return ""; }

}  // namespace wexil::test
