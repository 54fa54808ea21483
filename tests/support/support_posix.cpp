#include "support/support.h"

namespace wexil::test {

bool underWine() { return false; }

}  // namespace wexil::test
