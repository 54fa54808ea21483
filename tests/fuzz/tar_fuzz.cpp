// Fuzz target: the tar reader (src/unpack/tar.cpp).
//
// Properties, checked on every input (a violation aborts):
//   1. Every member's data lies inside the archive, starts on a 512-byte
//      block boundary and is exactly `size` bytes long; its type is resolved
//      (never the legacy NUL flag).
//   2. The reader ends: at most one member per 512-byte block.
//   3. An error starts with "tar: ", and the reader stays failed with the
//      same error; after the end, next() keeps giving the end.
//   4. Reading is deterministic: a second reader over the same bytes gives
//      the same members and the same outcome.
#include "unpack/tar.h"
#include "fuzz.h"

using namespace wexil;
using wexil::fuzz::check;

namespace {

struct listing {
    std::vector<TarMember> members;
    std::string error;  // empty at a clean end
};

listing readAll(std::span<const std::byte> archive) {
    listing out;
    TarReader reader(archive);
    const std::byte* begin = archive.data();
    const std::byte* end = archive.data() + archive.size();
    while (true) {
        auto m = reader.next();
        if (!m) {
            out.error = m.error().message();
            check(out.error.starts_with("tar: "), "errors start with \"tar: \"");
            auto again = reader.next();
            check(!again && again.error().message() == out.error, "a failed reader stays failed");
            return out;
        }
        if (!*m) {
            auto again = reader.next();
            check(again && !*again, "after the end, next() gives the end again");
            return out;
        }
        const TarMember& h = **m;
        check(h.size >= 0 && static_cast<std::uint64_t>(h.size) == h.data.size(), "data is exactly size bytes");
        if (!h.data.empty()) {
            check(h.data.data() >= begin && h.data.data() + h.data.size() <= end, "data lies inside the archive");
            check((h.data.data() - begin) % 512 == 0, "data starts on a block boundary");
        }
        check(h.type != '\0', "the NUL type flag is resolved");
        out.members.push_back(h);
        check(out.members.size() <= archive.size() / 512, "at most one member per block");
    }
}

bool sameMember(const TarMember& a, const TarMember& b) {
    return a.name == b.name && a.linkName == b.linkName && a.type == b.type && a.size == b.size &&
           a.data.data() == b.data.data();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto archive = fuzz::bytes(fuzz::text(data, size));
    listing first = readAll(archive);
    listing second = readAll(archive);
    check(first.error == second.error && first.members.size() == second.members.size(),
          "reading is deterministic");
    for (std::size_t k = 0; k < first.members.size(); ++k) {
        check(sameMember(first.members[k], second.members[k]), "reading is deterministic");
    }
    return 0;
}
