// The launcher's entry point: run the launch, print its error if any, and
// end the way the child ended.
#include <cstdio>
#include <string>

#include "compiler/run.h"
#include "manifest/manifest.h"
#include "platform/process.h"

int main() {
    wexil::runResult result = wexil::run(wexil::embeddedManifest());
    if (result.error) {
        std::string line = result.error->message() + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
    wexil::exitWith(result.status);
}
