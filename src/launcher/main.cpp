// The launcher's entry point: find the application in the launcher's own
// image, run the launch, print its error if any, and end the way the child
// ended.
#include <string>

#include "launcher/application.h"
#include "launcher/run.h"
#include "platform/process.h"

int main() {
    wexil::claimStandardDescriptors();
    auto manifest = wexil::carriedApplication();
    if (!manifest) {
        wexil::writeStandardError(manifest.error().message() + "\n");
        wexil::exitWith(wexil::ExitStatus{1, 0});
    }
    wexil::RunResult result = wexil::run(*manifest);
    if (result.error) wexil::writeStandardError(result.error->message() + "\n");
    wexil::exitWith(result.status);
}
