// The message for a runtime that could not be started.
#pragma once

#include <string>

#include "platform/error.h"

namespace wexil {

// Turns the start error `err` for the runtime at `nodePath` into the one
// error the user sees: advice about execute permission for a permission
// error; for a not-found error while the runtime file is present, the name
// of a missing ELF interpreter and a hint about the C library; otherwise
// "failed to start node: " and the start error. Never fails.
Error explainStartFailure(const std::string& nodePath, const Error& err);

}  // namespace wexil
