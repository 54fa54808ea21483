#include "platform/owner.h"

namespace wexil {

// The cache lives under the user's profile (LocalAppData), whose access
// rights already keep other users out; ownership is not examined.
[[nodiscard]] Result<OwnerProblem> directoryOwnerProblem(const std::string&) {
    return OwnerProblem::none;
}

// Windows keeps other users out of a folder with its access list, not with
// the owners and modes of the folders above it; the cache root is created
// with a protected one (makePrivateDir).
[[nodiscard]] Result<std::optional<UnsafeAncestor>> findUnsafeAncestor(const std::string&) { return std::nullopt; }

}  // namespace wexil
