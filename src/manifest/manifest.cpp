#include "manifest/manifest.h"

namespace wexil {

expectedLibFile expectedNodeFile(const buildManifest& m) {
    return {m.nodeFileName, m.expectedNodeSize, m.expectedRuntimeChecksum, 0700};
}

expectedLibFile expectedBundleFile(const buildManifest& m) {
    return {"bundle.js", m.expectedBundleSize, m.expectedBundleChecksum, 0600};
}

}  // namespace wexil
