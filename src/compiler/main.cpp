// The launcher's entry point: run the launch, print its error if any, and
// end the way the child ended.
#include <string>

#include "compiler/run.h"
#include "manifest/manifest.h"
#include "platform/process.h"

int main() {
    wexil::claimStandardDescriptors();
    wexil::runResult result = wexil::run(wexil::embeddedManifest());
    if (result.error) wexil::writeStandardError(result.error->message() + "\n");
    wexil::exitWith(result.status);
}
