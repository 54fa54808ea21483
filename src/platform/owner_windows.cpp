#include "platform/owner.h"

namespace wexil {

// The cache lives under the user's profile (LocalAppData), whose access
// rights already keep other users out; ownership is not examined.
Result<OwnerProblem> directoryOwnerProblem(const std::string&) {
    return OwnerProblem::none;
}

}  // namespace wexil
