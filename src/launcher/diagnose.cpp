#include "launcher/diagnose.h"

#include "launcher/elf.h"
#include "platform/fs.h"

namespace wexil {

namespace {

constexpr std::string_view permissionMessage =
    "failed to start node: %w; ensure the cached runtime is executable and its filesystem is not mounted "
    "noexec, or set WEXIL_RUNTIME_CACHE_DIR to an executable location";
constexpr std::string_view genericMessage = "failed to start node: %w";
constexpr std::string_view missingInterpreterMessage =
    "failed to start node: the embedded node runtime requires the ELF interpreter %q, which does not exist on "
    "this system -- %s. The cached runtime itself is present (%s); it is the loader that is missing. Rebuild "
    "this application with a target matching the host's C library";
constexpr std::string_view muslHint =
    "this binary carries a musl build of node, but this host does not provide that loader (it looks like a "
    "glibc system, e.g. Debian or Ubuntu)";
constexpr std::string_view glibcHint =
    "this binary carries a glibc build of node, but this host does not provide that loader (it looks like a "
    "musl system, e.g. Alpine)";

}  // namespace

Error explainStartFailure(const std::string& nodePath, const Error& err) {
    if (err.isPermission()) return wrapf(permissionMessage, {}, err);
    Error generic = wrapf(genericMessage, {}, err);
    if (!err.isNotFound()) return generic;

    // A not-found error for a runtime that is there: the kernel could not
    // find the loader the runtime names.
    if (!statPath(nodePath)) return generic;
    std::string interpreter = elfInterpreter(nodePath);
    if (interpreter.empty()) return generic;
    if (statPath(interpreter)) return generic;
    std::string_view hint = interpreter.find("musl") != std::string::npos ? muslHint : glibcHint;
    return errorf(missingInterpreterMessage, {interpreter, hint, nodePath});
}

}  // namespace wexil
