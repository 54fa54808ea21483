// The application this launcher carries: the payload in its own image, read
// into the build manifest, or the one line that says there is none.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "manifest/manifest.h"
#include "platform/error.h"

namespace wexil {

// The manifest of `payload` (what ownPayload returned) for target `target`.
// No payload (errNoPayload): "this launcher carries no application; make
// one with: npx wexil pack --help". Any other failure, of finding the
// payload or of reading it: "this launcher carries no application (damaged
// payload: <reason>); make one with: npx wexil pack --help".
[[nodiscard]] Result<BuildManifest> applicationManifest(const Result<std::span<const std::byte>>& payload,
                                          std::string_view target);

// applicationManifest of this program's own payload and target.
[[nodiscard]] Result<BuildManifest> carriedApplication();

}  // namespace wexil
