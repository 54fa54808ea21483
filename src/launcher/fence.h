// The module fence: nothing above an app's own folder is loaded or
// consulted when the app asks for a module by name (fence.cjs says how).
#pragma once

#include <string>
#include <vector>

#include "cache/cache.h"

namespace wexil {

// The fence's files in the cache's bundle domain, checked or written for
// this launch: the fence module, which the runtime loads first, and the
// package.json that ends node's search for a module type at the domain.
// `files` holds them as ensureDomainFile does; keep the value until the
// child has started.
struct Fence {
    std::string module;
    std::vector<DomainFile> files;
};

[[nodiscard]] Result<Fence> prepareFence(const Cache& cache);

// The runtime options that load the fence before the app.
std::vector<std::string> fenceOptions(const Fence& fence);

// The fence module's file name: its digest in it, so that launchers with
// different fences share one cache.
std::string fenceFileName();

}  // namespace wexil
