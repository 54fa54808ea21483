// The message for a runtime that could not be started.
#pragma once

#include <string>

#include "platform/error.h"

namespace wexil {

// Turns the start error `err` for the runtime at `nodePath` into the one
// error the user sees: advice about execute permission for a permission
// error; for a refusal by the system's application control (Windows:
// AppLocker, software restriction, WDAC, Smart App Control), that the
// policy blocked the runtime at its path and that WEXIL_RUNTIME_CACHE_DIR
// can point elsewhere; for a not-found error while the runtime file is
// present, the name of a missing ELF interpreter and a hint about the C
// library; otherwise "failed to start node: " and the start error. Never
// fails.
Error explainStartFailure(const std::string& nodePath, const Error& err);

}  // namespace wexil
