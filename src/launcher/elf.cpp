#include "launcher/elf.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/fs.h"

namespace wexil {

namespace {

constexpr std::uint32_t ptInterp = 3;
// No loader path comes close; a header claiming more is not believed.
constexpr std::uint64_t maxInterpreterSize = 4096;

// A file read at explicit offsets, each read checked against the length
// found when it was opened.
class FileReader {
public:
    explicit FileReader(const std::string& path) {
        auto opened = openForReading(path);
        if (!opened) return;
        auto info = opened->stat();
        if (!info || !info->isRegular() || info->size < 0) return;
        file_ = std::move(*opened);
        length_ = static_cast<std::uint64_t>(info->size);
    }

    bool isOpen() const { return file_.isOpen(); }
    std::uint64_t length() const { return length_; }

    std::optional<std::vector<unsigned char>> read(std::uint64_t offset, std::uint64_t size) {
        if (offset > length_ || size > length_ - offset) return std::nullopt;
        std::vector<unsigned char> buf(size);
        auto bytes = std::as_writable_bytes(std::span(buf));
        while (!bytes.empty()) {
            auto got = file_.readAt(static_cast<std::int64_t>(offset + (size - bytes.size())), bytes);
            if (!got || *got == 0) return std::nullopt;
            bytes = bytes.subspan(*got);
        }
        return buf;
    }

private:
    File file_;
    std::uint64_t length_ = 0;
};

// Reads fixed-width integers in the file's byte order.
struct Fields {
    const unsigned char* p;
    bool bigEndian;

    std::uint64_t get(std::size_t at, std::size_t width) const {
        std::uint64_t v = 0;
        for (std::size_t k = 0; k < width; ++k) {
            std::size_t i = bigEndian ? at + k : at + width - 1 - k;
            v = (v << 8) | p[i];
        }
        return v;
    }
};

// Where the fields of the ELF header and of one program header lie.
struct Layout {
    std::size_t headerSize, phoffAt, phoffWidth, phentsizeAt, phnumAt;
    std::size_t phSize, typeAt, offsetAt, fileszAt, wordWidth;
};

constexpr Layout elf32{52, 28, 4, 42, 44, 32, 0, 4, 16, 4};
constexpr Layout elf64{64, 32, 8, 54, 56, 56, 0, 8, 32, 8};

}  // namespace

std::string elfInterpreter(const std::string& path) {
    try {
        FileReader file(path);
        if (!file.isOpen()) return "";
        auto ident = file.read(0, 16);
        if (!ident) return "";
        const auto& id = *ident;
        if (id[0] != 0x7f || id[1] != 'E' || id[2] != 'L' || id[3] != 'F') return "";
        if (id[4] != 1 && id[4] != 2) return "";  // ELFCLASS32 / ELFCLASS64
        if (id[5] != 1 && id[5] != 2) return "";  // ELFDATA2LSB / ELFDATA2MSB
        const Layout& l = id[4] == 1 ? elf32 : elf64;
        bool bigEndian = id[5] == 2;

        auto header = file.read(0, l.headerSize);
        if (!header) return "";
        Fields h{header->data(), bigEndian};
        std::uint64_t phoff = h.get(l.phoffAt, l.phoffWidth);
        std::uint64_t phentsize = h.get(l.phentsizeAt, 2);
        std::uint64_t phnum = h.get(l.phnumAt, 2);
        if (phnum == 0) return "";
        if (phentsize < l.phSize) return "";

        // A table that does not fit in the file makes the file invalid, even
        // when the header wanted comes early. The headers are then read one
        // at a time, so the table's claimed size never sizes an allocation.
        std::uint64_t tableSize = phnum * phentsize;  // both below 2^16
        if (phoff > file.length() || tableSize > file.length() - phoff) return "";
        for (std::uint64_t k = 0; k < phnum; ++k) {
            auto ph = file.read(phoff + k * phentsize, l.phSize);
            if (!ph) return "";
            Fields f{ph->data(), bigEndian};
            if (f.get(l.typeAt, 4) != ptInterp) continue;
            std::uint64_t offset = f.get(l.offsetAt, l.wordWidth);
            std::uint64_t size = f.get(l.fileszAt, l.wordWidth);
            if (size > maxInterpreterSize) return "";
            auto contents = file.read(offset, size);
            if (!contents) return "";
            std::string name(contents->begin(), contents->end());
            while (!name.empty() && name.back() == '\0') name.pop_back();
            return name;
        }
        return "";
    } catch (...) {
        // Nothing here is expected to throw; an allocation or stream failure
        // still counts as "no interpreter known".
        return "";
    }
}

}  // namespace wexil
