// The portable half of safe_open.h: the checks both platforms make on a
// file they have just opened.
#include "platform/safe_open.h"

#include "platform/open_checks.h"

namespace wexil {

[[nodiscard]] Result<File> checkOpenedFile(File file, const std::string& path, std::string_view linkMessage,
                             std::string_view typeMessage) {
    // A path swapped for a link between the first test and the open is
    // caught here; whatever the open reached, the handle tells its kind.
    auto reparse = hasReparsePoint(path);
    if (!reparse) return std::unexpected(reparse.error());
    if (*reparse == ReparseState::reparsePoint) return std::unexpected(errorf(linkMessage, {path}));

    auto info = file.stat();
    if (!info) return std::unexpected(info.error());
    if (!info->isRegular()) return std::unexpected(errorf(typeMessage, {path}));
    return file;
}

}  // namespace wexil
