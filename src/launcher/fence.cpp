#include "launcher/fence.h"

#include <span>

#include "launcher/fence_source.h"
#include "platform/crypto.h"

namespace wexil {

namespace {

// No module type of its own: node still tells a bundle's module system by
// its syntax, as it does with no package.json at all.
constexpr std::string_view packageJson = "{}\n";

}  // namespace

std::string fenceFileName() {
    return "fence-" + sha256Sum(std::as_bytes(std::span(fenceSource))).substr(0, 16) + ".cjs";
}

[[nodiscard]] Result<Fence> prepareFence(const Cache& cache) {
    Fence fence;
    auto boundary = ensureDomainFile(cache, "package.json", packageJson);
    if (!boundary) return std::unexpected(boundary.error());
    fence.files.push_back(std::move(*boundary));
    auto module = ensureDomainFile(cache, fenceFileName(), fenceSource);
    if (!module) return std::unexpected(module.error());
    fence.module = module->path;
    fence.files.push_back(std::move(*module));
    return fence;
}

std::vector<std::string> fenceOptions(const Fence& fence) { return {"--require", fence.module}; }

}  // namespace wexil
