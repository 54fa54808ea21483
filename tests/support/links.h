// Planting symbolic links for the tests, on either target.
#pragma once

#include <string>

namespace wexil::test {

// How a planted link looks from this program.
enum class LinkSeen {
    reparse,    // a link: the path itself reports the reparse point / S_IFLNK
    plain,      // something is there, but not seen as a link
    invisible,  // nothing is seen at the path
};

struct PlantedLink {
    LinkSeen seen = LinkSeen::invisible;
    std::string how;  // how it was made, or why it could not be
};

// Makes `link` a symbolic link to `target` (paths in this target's form;
// `toDir` says the target is, or would be, a directory). On Windows a real
// system link is tried first; where the system only pretends (Wine), the
// link is made on the Linux side with ln -s, which Wine then shows as it
// shows such links. The caller tests `seen` and skips with `how` when the
// link is not what the case needs.
PlantedLink plantSymlink(const std::string& target, const std::string& link, bool toDir);

// Makes a named pipe (POSIX only); false with `why` set when impossible.
bool makeFifo(const std::string& path, std::string& why);

}  // namespace wexil::test
