// The integrity check of the blobs embedded in the launcher: the first step
// of every launch, made before anything touches the disk.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "manifest/manifest.h"
#include "platform/error.h"

namespace wexil {

// Hashes the three blobs of `m` exactly as stored (nothing is inflated) and
// compares each digest with the manifest's expected one as an exact string,
// in the order runtime, bundle, libraries. The first mismatch ends the
// check with "security warning: the embedded <name> failed its integrity
// check (expected <digest>, got <digest>); refusing to execute"; the
// remaining blobs are not hashed. No other error is possible.
[[nodiscard]] Status verifyEmbeddedArchives(const BuildManifest& m);

}  // namespace wexil
