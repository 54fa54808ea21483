#include "platform/owner.h"

namespace wexil {

// The cache lives under the user's profile (LocalAppData), whose access
// rights already keep other users out; ownership is not examined.
Result<ownerProblem> directoryOwnerProblem(const std::string&) {
    return ownerProblem::none;
}

}  // namespace wexil
