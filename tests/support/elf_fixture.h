// Hand-made ELF files for the interpreter reader and the start-failure
// diagnosis: an ELF header, a table of program headers (a PT_NOTE and, when
// asked, a PT_INTERP) and the interpreter path after the table.
#pragma once

#include <cstdint>
#include <string>

namespace wexil::test {

struct ElfSpec {
    bool is64 = true;
    bool bigEndian = false;
    bool withInterp = true;
    std::string interp = "/lib64/ld-linux-x86-64.so.2";
    // e_machine; 0: x86-64 (62) for ELF64, i386 (3) for ELF32.
    std::uint16_t machine = 0;
    // Written after the path: the loader's path ends in NUL in real files.
    std::string interpTail = std::string(1, '\0');
};

// Where the fields are, for tests that damage a file.
struct ElfOffsets {
    std::size_t phoff, phentsize, phnum;  // in the ELF header
    std::size_t interpHeader;             // start of the PT_INTERP header
    std::size_t offsetField, fileszField; // inside a program header
    std::size_t width;                    // 4 or 8
};

inline ElfOffsets offsetsOf(bool is64) {
    if (is64) return {32, 54, 56, 64 + 56, 8, 32, 8};
    return {28, 42, 44, 52 + 32, 4, 16, 4};
}

inline void put(std::string& b, std::size_t at, std::uint64_t v, std::size_t width, bool bigEndian) {
    if (b.size() < at + width) b.resize(at + width, '\0');
    for (std::size_t k = 0; k < width; ++k) {
        std::size_t i = bigEndian ? at + width - 1 - k : at + k;
        b[i] = static_cast<char>((v >> (8 * k)) & 0xff);
    }
}

inline std::string buildElf(const ElfSpec& s) {
    const std::size_t ehsize = s.is64 ? 64 : 52;
    const std::size_t phsize = s.is64 ? 56 : 32;
    const std::size_t w = s.is64 ? 8 : 4;
    const std::size_t phnum = s.withInterp ? 2 : 1;
    const std::size_t dataAt = ehsize + phnum * phsize;
    const std::string data = s.interp + s.interpTail;
    const ElfOffsets o = offsetsOf(s.is64);

    std::string b(dataAt, '\0');
    b[0] = 0x7f, b[1] = 'E', b[2] = 'L', b[3] = 'F';
    b[4] = s.is64 ? 2 : 1;
    b[5] = s.bigEndian ? 2 : 1;
    b[6] = 1;
    put(b, 16, 2, 2, s.bigEndian);                   // e_type: ET_EXEC
    put(b, 18, s.machine != 0 ? s.machine : s.is64 ? 62 : 3, 2, s.bigEndian);  // e_machine
    put(b, 20, 1, 4, s.bigEndian);                   // e_version
    put(b, o.phoff, ehsize, w, s.bigEndian);
    put(b, s.is64 ? 52 : 40, ehsize, 2, s.bigEndian);  // e_ehsize
    put(b, o.phentsize, phsize, 2, s.bigEndian);
    put(b, o.phnum, phnum, 2, s.bigEndian);

    // A PT_NOTE first, so the reader has to walk the table.
    put(b, ehsize, 4, 4, s.bigEndian);
    if (s.withInterp) {
        std::size_t ph = ehsize + phsize;
        put(b, ph, 3, 4, s.bigEndian);  // PT_INTERP
        put(b, ph + o.offsetField, dataAt, w, s.bigEndian);
        put(b, ph + o.fileszField, data.size(), w, s.bigEndian);
        b += data;
    }
    return b;
}

}  // namespace wexil::test
