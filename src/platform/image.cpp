#include "platform/image.h"

namespace wexil {

const Error errNoPayload("no payload");

}  // namespace wexil
