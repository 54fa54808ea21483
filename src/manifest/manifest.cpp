#include "manifest/manifest.h"

namespace wexil {

ExpectedFile expectedRuntimeFile(const BuildManifest& m) {
    return {m.runtimeFileName, m.expectedRuntimeSize, m.expectedRuntimeChecksum, 0700, m.expectedRuntimePieces, m.pieceSize};
}

ExpectedFile expectedBundleFile(const BuildManifest& m) {
    return {"bundle.js", m.expectedBundleSize, m.expectedBundleChecksum, 0600, m.expectedBundlePieces, m.pieceSize};
}

}  // namespace wexil
