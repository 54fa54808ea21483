#include "manifest/manifest.h"

namespace wexil {

ExpectedLibFile expectedNodeFile(const BuildManifest& m) {
    return {m.nodeFileName, m.expectedNodeSize, m.expectedRuntimeChecksum, 0700};
}

ExpectedLibFile expectedBundleFile(const BuildManifest& m) {
    return {"bundle.js", m.expectedBundleSize, m.expectedBundleChecksum, 0600};
}

}  // namespace wexil
