#include "platform/owner.h"

namespace wexil {

// The cache lives under the user's profile (LocalAppData), whose access
// rights already keep other users out; ownership is not examined.
Result<ownerProblem> directoryOwnerProblem(const std::string&) {
    return ownerProblem::none;
}

// Windows keeps other users out of a folder with its access list, not with
// the owners and modes of the folders above it; the cache root is created
// with a protected one (makePrivateDir).
Result<std::optional<unsafeAncestor>> findUnsafeAncestor(const std::string&) { return std::nullopt; }

}  // namespace wexil
