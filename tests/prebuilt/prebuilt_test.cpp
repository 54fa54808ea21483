// The prebuilt launcher as shipped: no payload, one line, nothing made.
#include "support/prebuilt.h"

namespace wexil::test {
namespace {

TEST(prebuiltLauncher, withoutPayloadSaysHowToPackAndMakesNothing) {
    expectOneLineAndNothingMade(prebuiltLauncher, noApplicationLine());
}

}  // namespace
}  // namespace wexil::test
