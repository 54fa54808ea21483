// A tar archive reader over bytes in memory: POSIX ustar, PAX extended
// headers and the GNU long-name extensions.
//
// Extended headers ('x', 'L', 'K') are not members: they are applied to the
// member that follows. A PAX global header ('g') is presented as a member of
// its own type. The legacy NUL type flag reads as a regular file, or as a
// directory when the name ends in '/'. Every field and length is checked
// against the buffer; an archive that ends inside a header, an extension or
// a member's data is an error. Names are returned as they stand: judging
// them is the caller's business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "platform/error.h"

namespace wexil {

constexpr char tarTypeRegular = '0';
constexpr char tarTypeHardlink = '1';
constexpr char tarTypeSymlink = '2';
constexpr char tarTypeDirectory = '5';
constexpr char tarTypeGlobalHeader = 'g';

struct TarMember {
    std::string name;
    std::string linkName;
    char type = tarTypeRegular;  // after the NUL flag has been resolved
    std::int64_t size = 0;
    std::span<const std::byte> data;  // the member's bytes, inside the archive
};

class TarReader {
public:
    explicit TarReader(std::span<const std::byte> archive) : archive_(archive) {}

    // The next member, or nullopt at the end of the archive (a zero block, or
    // the end of the input exactly at a header boundary). Errors start with
    // "tar: ". After an error the reader stays failed.
    [[nodiscard]] Result<std::optional<TarMember>> next();

private:
    std::span<const std::byte> archive_;
    std::size_t pos_ = 0;
    bool ended_ = false;
    std::optional<Error> failed_;
};

// The bytes of an archive, handed out a piece at a time; an empty piece
// ends them.
using TarSource = std::function<Result<std::span<const std::byte>>()>;

// The same reader over an archive that arrives in pieces (inflated as it is
// read), holding no more than one header or extension record at a time.
// next() gives a member without its data (TarMember::data stays empty);
// data() then hands out the member's bytes a piece at a time, an empty
// piece after the last; next() skips whatever of them is left. An archive
// that ends inside a header, an extension or a member's data is an error
// (from data() when it ends inside the data). After an error the reader
// stays failed.
class TarStream {
public:
    explicit TarStream(TarSource source);

    [[nodiscard]] Result<std::optional<TarMember>> next();
    [[nodiscard]] Result<std::span<const std::byte>> data();
    // Reads and drops whatever the source still holds after the end of the
    // archive (the second zero block, the record's padding), so that the
    // source's whole stream has passed.
    [[nodiscard]] Status drain();

private:
    [[nodiscard]] Result<std::size_t> fill();
    [[nodiscard]] Status take(std::size_t n, std::string* into);
    [[nodiscard]] Status skip(std::uint64_t n);

    TarSource source_;
    std::span<const std::byte> chunk_;
    bool sourceEnded_ = false;
    std::uint64_t dataLeft_ = 0;
    std::uint64_t padLeft_ = 0;
    bool ended_ = false;
    std::optional<Error> failed_;
};

}  // namespace wexil
