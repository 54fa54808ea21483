#include "platform/image.h"

namespace wexil {

const Error errNoPayload("no payload");

// The build names the target ("linux-arm64"): the toolchain's system and
// processor, as cmake/wexil.cmake reads them.
std::string_view ownTarget() { return WEXIL_TARGET; }

}  // namespace wexil
