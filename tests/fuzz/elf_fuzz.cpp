// Fuzz target: the ELF interpreter reader (src/launcher/elf.cpp), over the
// input written to a file. AddressSanitizer catches any read outside what
// the reader allocated.
//
// Properties, checked on every input (a violation aborts):
//   1. A non-empty result comes from an ELF file (the input starts with
//      "\x7fELF"), is at most 4096 bytes, does not end in NUL, and is taken
//      from the file's bytes (a substring of the input).
//   2. The result depends on the bytes only: reading the same file again
//      gives the same result, and bytes appended to the file change nothing
//      about an interpreter already found.
#include <cstdio>

#include "launcher/elf.h"
#include "fuzz.h"
#include "scratch.h"

using namespace wexil;
using wexil::fuzz::check;

namespace {

void writeFile(const std::string& path, std::string_view a, std::string_view b = {}) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (std::fwrite(a.data(), 1, a.size(), f) != a.size() || std::fwrite(b.data(), 1, b.size(), f) != b.size()) {
        std::abort();
    }
    if (std::fclose(f) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = fuzz::text(data, size);
    static const std::string path = (fuzz::scratchDir() / "file").string();

    writeFile(path, input);
    std::string found = elfInterpreter(path);
    check(elfInterpreter(path) == found, "the same file gives the same result");
    if (found.empty()) return 0;

    check(input.starts_with("\x7f" "ELF"), "an interpreter comes only from an ELF file");
    check(found.size() <= 4096, "an interpreter is at most 4096 bytes");
    check(found.back() != '\0', "trailing NULs are removed");
    check(input.find(found) != std::string_view::npos, "the interpreter is taken from the file's bytes");

    writeFile(path, input, std::string(4096, '\x5a'));
    check(elfInterpreter(path) == found, "appended bytes change nothing");
    return 0;
}
