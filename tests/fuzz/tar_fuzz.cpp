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
//   5. The streaming reader (TarStream), fed the same bytes in pieces of a
//      size the input chooses, gives the same members with the same data,
//      ends where the reader over memory ends, and fails where it fails
//      (at the header, or inside the member's data when that is cut short).
#include "unpack/tar.h"
#include "fuzz.h"

#include <algorithm>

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

std::string joined(std::span<const std::byte> data) {
    return {reinterpret_cast<const char*>(data.data()), data.size()};
}

// Property 5 against the reader over memory's listing `want`.
void streamAgrees(std::span<const std::byte> archive, const listing& want, std::size_t piece) {
    std::size_t at = 0;
    TarStream stream([&]() -> Result<std::span<const std::byte>> {
        auto part = archive.subspan(at, std::min(piece, archive.size() - at));
        at += part.size();
        return part;
    });
    for (std::size_t k = 0;; ++k) {
        auto m = stream.next();
        // The reader over memory refuses a member whose padding is cut
        // short at once; the stream hands out its data first and fails at
        // the next header.
        if (!m) {
            check(!want.error.empty() && (k == want.members.size() || k == want.members.size() + 1),
                  "the stream fails where the reader fails");
            check(m.error().message().starts_with("tar: "), "stream errors start with \"tar: \"");
            return;
        }
        if (!*m) {
            check(k == want.members.size() && want.error.empty(), "the stream ends where the reader ends");
            check(stream.drain().has_value() && at == archive.size(), "draining reads the rest");
            return;
        }
        std::string data;
        for (;;) {
            auto d = stream.data();
            if (!d) {
                check(k == want.members.size() && !want.error.empty(), "member data fails only where the reader fails");
                return;
            }
            if (d->empty()) break;
            data += joined(*d);
        }
        check(k < want.members.size() || (k == want.members.size() && !want.error.empty()),
              "the stream gives no member the reader does not");
        if (k == want.members.size()) continue;
        const TarMember& w = want.members[k];
        check((*m)->name == w.name && (*m)->linkName == w.linkName && (*m)->type == w.type && (*m)->size == w.size,
              "the stream gives the same header");
        check(data == joined(w.data), "the stream gives the same data");
    }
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
    const std::size_t piece = size == 0 ? 1 : 1 + static_cast<std::size_t>(data[0]) * 7 % 1100;
    streamAgrees(archive, first, piece);
    return 0;
}
