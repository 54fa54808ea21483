#include "launcher/application.h"

#include "manifest/payload_format.h"
#include "platform/image.h"

namespace wexil {

namespace {

bool fromTheSystem(const Error& err) {
    for (const Error* e = &err; e != nullptr; e = e->cause()) {
        if (e->hasCode()) return true;
    }
    return false;
}

}  // namespace

[[nodiscard]] Result<BuildManifest> applicationManifest(const Result<std::span<const std::byte>>& payload,
                                          std::string_view target) {
    // The image could not be read at all: nothing says its payload is
    // damaged, and a rebuild would not help.
    if (!payload && fromTheSystem(payload.error())) {
        return std::unexpected(wrapf("this launcher cannot read its own executable: %w", {}, payload.error()));
    }
    Result<BuildManifest> m = payload ? readPayload(*payload, target) : std::unexpected(payload.error());
    if (m) return m;
    if (m.error().is(errNoPayload)) {
        return std::unexpected(errorf("this launcher carries no application; make one with: npx wexil pack --help"));
    }
    return std::unexpected(wrapf(
        "this launcher carries no application (damaged payload: %w); make one with: npx wexil pack --help", {},
        m.error()));
}

[[nodiscard]] Result<BuildManifest> carriedApplication() { return applicationManifest(ownPayload(), ownTarget()); }

}  // namespace wexil
