// The prebuilt launcher as shipped: no payload, one line, nothing made.
#include "support/prebuilt.h"

namespace wexil::test {
namespace {

TEST(PrebuiltLauncher, WithoutPayloadSaysHowToPackAndMakesNothing) {
    expectOneLineAndNothingMade(prebuiltLauncher, noApplicationLine());
}

}  // namespace
}  // namespace wexil::test
