/*
 * Gathers the manifest's separate runtime and bundle fields into ExpectedFile records, each with a
 * fixed mode.
 */
#include "manifest/manifest.h"

namespace wexil {

ExpectedFile expectedRuntimeFile(const BuildManifest& m) {
    return {m.runtimeFileName, m.expectedRuntimeSize, m.expectedRuntimeChecksum, 0700};
}

ExpectedFile expectedBundleFile(const BuildManifest& m) {
    return {"bundle.js", m.expectedBundleSize, m.expectedBundleChecksum, 0600};
}

}  // namespace wexil
