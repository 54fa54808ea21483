#include "tar_writer.h"

#include <cstring>

namespace wexil::pack {

namespace {

constexpr std::size_t block = 512;

// A numeric field: octal digits, zero-padded to width-1, then NUL.
void putOctal(unsigned char* field, std::size_t width, std::uint64_t v) {
    field[width - 1] = 0;
    for (std::size_t i = width - 1; i-- > 0;) {
        field[i] = static_cast<unsigned char>('0' + (v & 7));
        v >>= 3;
    }
}

}  // namespace

packResult<bytes> ustarArchive(std::span<const libraryFile> files) {
    bytes out;
    for (const libraryFile& f : files) {
        // A plain name has no directory part to move into the prefix field.
        if (f.name.size() > 100)
            return std::unexpected("library name " + quote(f.name) + " is longer than 100 bytes");
        // Eleven octal digits hold sizes below 8 GiB.
        if (f.content.size() >= (std::uint64_t{1} << 33))
            return std::unexpected("library " + quote(f.name) + " is larger than a ustar member can be");

        unsigned char h[block] = {};
        std::memcpy(h, f.name.data(), f.name.size());
        putOctal(h + 100, 8, f.mode & 07777);
        putOctal(h + 108, 8, 0);                 // uid
        putOctal(h + 116, 8, 0);                 // gid
        putOctal(h + 124, 12, f.content.size());
        putOctal(h + 136, 12, 0);                // mtime
        h[156] = '0';                            // regular file
        std::memcpy(h + 257, "ustar", 6);        // magic with its NUL
        std::memcpy(h + 263, "00", 2);           // version
        putOctal(h + 329, 8, 0);                 // devmajor
        putOctal(h + 337, 8, 0);                 // devminor
        // The checksum is the byte sum with its own field taken as spaces,
        // written as six octal digits, NUL, space.
        std::memset(h + 148, ' ', 8);
        unsigned sum = 0;
        for (unsigned char c : h) sum += c;
        putOctal(h + 148, 7, sum);
        h[155] = ' ';

        out.insert(out.end(), h, h + block);
        out.insert(out.end(), f.content.begin(), f.content.end());
        out.resize(out.size() + (block - f.content.size() % block) % block, 0);
    }
    out.resize(out.size() + 2 * block, 0);
    return out;
}

}  // namespace wexil::pack
