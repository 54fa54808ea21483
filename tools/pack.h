// Shared pieces of the packer: its result type and the inputs it reads.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wexil::pack {

// Every failure of the packer is one line of text for standard error.
template <class T>
using packResult = std::expected<T, std::string>;
using packStatus = packResult<void>;

using bytes = std::vector<unsigned char>;

// One file of the runtime's library directory, read whole.
struct libraryFile {
    std::string name;
    std::uint32_t mode = 0;  // permission bits of the source file
    bytes content;
};

// A string in double quotes; quotes, backslashes and bytes outside
// printable ASCII are escaped, so a hostile name stays on one line.
std::string quote(std::string_view s);

// SHA-256 as 64 lower-case hexadecimal characters.
std::string sha256Hex(std::span<const unsigned char> data);

// The whole content of a regular file; `what` names it in the error.
packResult<bytes> readInputFile(const std::string& what, const std::string& path);

}  // namespace wexil::pack
