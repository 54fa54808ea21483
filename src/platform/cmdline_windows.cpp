#include "platform/cmdline.h"

#include <windows.h>

#include "platform/env.h"
#include "platform/utf16.h"

namespace wexil {

std::vector<std::string> launcherArguments() {
    const wchar_t* raw = GetCommandLineW();
    std::u16string_view line = raw != nullptr ? reinterpret_cast<const char16_t*>(raw) : u"";
    // The own path is needed only for an empty command line; an unresolvable
    // one then leaves an empty program name, which is never passed on.
    std::string self;
    if (line.empty()) {
        auto path = selfPath();
        if (path) self = *path;
    }
    return parseCommandLine(fromUtf16(line), self);
}

}  // namespace wexil
