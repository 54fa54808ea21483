/*
 * Walks a tar archive member by member, either from one buffer in memory (TarReader) or from
 * pieces that a source hands over (TarStream). Both share the same header parsing: extension
 * records gather in an Extension until an ordinary member comes, which takes over their values.
 * The two differ in how data is reached: TarReader attaches a view of its buffer to the member,
 * while TarStream hands the data out through data() between two calls of next(). An error met by
 * next() is kept and returned again by later calls. After the last member, drain() runs the source
 * to its end.
 */
#include "unpack/tar.h"

#include <algorithm>
#include <string_view>

namespace wexil {

namespace {

constexpr std::size_t blockSize = 512;
// Extension records larger than this are refused rather than trusted.
constexpr std::int64_t maxExtensionSize = 1 << 20;

Error tarError(std::string_view what) { return errorf("tar: %s", {what}); }
Error truncated() { return tarError("truncated archive"); }

// Header field offsets and widths (POSIX ustar).
struct Field {
    std::size_t offset, width;
};
// Offsets count from the start of the header block. The last field, the prefix, ends at 345 + 155
// = 500, so a view of any of these stays inside the 512 bytes.
constexpr Field fName{0, 100}, fSize{124, 12}, fChksum{148, 8}, fType{156, 1}, fLink{157, 100},
    fMagic{257, 6}, fVersion{263, 2}, fPrefix{345, 155};

std::string_view view(std::span<const std::byte> block, Field f) {
    return {reinterpret_cast<const char*>(block.data()) + f.offset, f.width};
}

// A NUL-terminated string inside a fixed-width field.
std::string cString(std::span<const std::byte> block, Field f) {
    std::string_view v = view(block, f);
    // Without a NUL, find gives npos and substr keeps the whole field, so a name that fills its
    // 100 bytes is read in full.
    return std::string(v.substr(0, v.find('\0')));
}

// An octal number padded with spaces or NULs, or a base-256 number (high bit
// of the first byte set) as GNU tar writes large sizes. Negative or too large
// values are refused.
std::optional<std::int64_t> parseNumber(std::string_view v) {
    if (!v.empty() && (static_cast<unsigned char>(v[0]) & 0x80) != 0) {
        if (static_cast<unsigned char>(v[0]) == 0xff) return std::nullopt;  // negative
        std::uint64_t n = static_cast<unsigned char>(v[0]) & 0x7f;
        for (std::size_t i = 1; i < v.size(); ++i) {
            // Tested before the shift: n is then at most 2^55 - 1, and shifting in eight more bits
            // gives at most 2^63 - 1, which still fits the signed result.
            if (n > (UINT64_C(0x7fffffffffffffff) >> 8)) return std::nullopt;
            n = (n << 8) | static_cast<unsigned char>(v[i]);
        }
        return static_cast<std::int64_t>(n);
    }
    std::size_t i = 0;
    while (i < v.size() && (v[i] == ' ' || v[i] == '\0')) ++i;
    std::uint64_t n = 0;
    bool digits = false;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '7'; ++i) {
        // The same guard for three bits: n is at most 2^60 - 1 here, so n * 8 + 7 cannot pass 2^63
        // - 1. For example, "644" grows as 6, 52, 420.
        if (n > (UINT64_C(0x7fffffffffffffff) >> 3)) return std::nullopt;
        n = n * 8 + static_cast<unsigned>(v[i] - '0');
        digits = true;
    }
    // After the digits only padding may follow, so "12 7" and "18" are refused rather than read as
    // far as they make sense.
    for (; i < v.size(); ++i) {
        if (v[i] != ' ' && v[i] != '\0') return std::nullopt;
    }
    // A field of nothing but padding counts as zero, so a blank size means a member without data.
    if (!digits) return 0;
    return static_cast<std::int64_t>(n);
}

// Types that describe the next member instead of being one. Any other type, 'g' included, goes
// back to the caller as a member.
bool isExtension(char type) { return type == 'x' || type == 'L' || type == 'K'; }

bool zeroBlock(std::span<const std::byte> block) {
    return std::all_of(block.begin(), block.end(), [](std::byte b) { return b == std::byte{0}; });
}

// The checksum is the sum of the header with its own field read as spaces;
// old writers summed signed bytes, so either sum is accepted.
bool checksumMatches(std::span<const std::byte> block) {
    auto stored = parseNumber(view(block, fChksum));
    if (!stored) return false;
    std::int64_t unsignedSum = 0, signedSum = 0;
    for (std::size_t i = 0; i < blockSize; ++i) {
        // The eight bytes of the field count as spaces, 8 * 32 = 256 in total, whatever they hold,
        // because the sum cannot include its own digits.
        bool inField = i >= fChksum.offset && i < fChksum.offset + fChksum.width;
        auto b = inField ? static_cast<unsigned char>(' ') : static_cast<unsigned char>(block[i]);
        unsignedSum += b;
        // The two sums part only at bytes of 0x80 and above: 0xC3 adds 195 to one and -61 to the
        // other.
        signedSum += static_cast<signed char>(b);
    }
    return *stored == unsignedSum || *stored == signedSum;
}

// Pending values from extension records, applied to the next member.
struct Extension {
    // Optional, so that a record with an empty value stays distinct from no record.
    std::optional<std::string> path, linkPath;
    std::optional<std::int64_t> size;
};

// PAX records: "<length> <key>=<value>\n", the length counting the whole
// record in decimal.
[[nodiscard]] Status parsePax(std::string_view data, Extension& ext) {
    while (!data.empty()) {
        std::size_t space = data.find(' ');
        if (space == 0 || space == std::string_view::npos || space > 20) return std::unexpected(tarError("invalid pax record"));
        std::uint64_t length = 0;
        for (char c : data.substr(0, space)) {
            if (c < '0' || c > '9') return std::unexpected(tarError("invalid pax record"));
            length = length * 10 + static_cast<unsigned>(c - '0');
            // Checked after each digit, so length never exceeds the data before the next
            // multiplication and cannot wrap.
            if (length > data.size()) return std::unexpected(tarError("invalid pax record"));
        }
        // The length must cover the digits, the space and at least the newline; this also keeps
        // the subtraction below from wrapping.
        if (length <= space + 1 || data[length - 1] != '\n') return std::unexpected(tarError("invalid pax record"));
        // For "12 path=a/b\n", space is 2 and length 12, so the record is the 8 characters from
        // index 3: "path=a/b".
        std::string_view record = data.substr(space + 1, length - space - 2);
        // The first '=' splits the record, so a value may itself contain '='.
        std::size_t eq = record.find('=');
        if (eq == std::string_view::npos || eq == 0) return std::unexpected(tarError("invalid pax record"));
        std::string_view key = record.substr(0, eq), value = record.substr(eq + 1);
        if (key == "path") {
            ext.path = std::string(value);
        } else if (key == "linkpath") {
            ext.linkPath = std::string(value);
        } else if (key == "size") {
            std::int64_t n = 0;
            // Eighteen digits stay below 10^18, which fits in 63 bits, so the loop needs no
            // overflow check.
            if (value.empty() || value.size() > 18) return std::unexpected(tarError("invalid pax size"));
            for (char c : value) {
                if (c < '0' || c > '9') return std::unexpected(tarError("invalid pax size"));
                n = n * 10 + (c - '0');
            }
            ext.size = n;
        }
        // Records with other keys are passed over once their form is checked. The length is at
        // least 1 here, so the loop moves forward.
        data.remove_prefix(length);
    }
    return ok();
}

// A GNU long name or link: the data, up to its first NUL.
std::string gnuString(std::span<const std::byte> data) {
    std::string_view v(reinterpret_cast<const char*>(data.data()), data.size());
    return std::string(v.substr(0, v.find('\0')));
}

// The member a header block describes, its data not yet attached: the
// checksum proven, the size taken from the block or from a PAX record
// before it, the type as written (an extension's 'x', 'L' or 'K' too).
[[nodiscard]] Result<TarMember> parseHeader(std::span<const std::byte> block, const Extension& ext) {
    if (!checksumMatches(block)) return std::unexpected(tarError("invalid header checksum"));
    std::string_view magic = view(block, fMagic);
    // The literal is given its length to keep the NUL in the comparison. GNU headers have spaces
    // there and use the prefix area for other data, so no prefix is joined for them.
    bool posix = magic == std::string_view("ustar\0", 6) && view(block, fVersion) == "00";
    auto size = parseNumber(view(block, fSize));
    if (!size) return std::unexpected(tarError("invalid size field"));
    TarMember m;
    m.type = static_cast<char>(block[fType.offset]);
    m.name = cString(block, fName);
    if (posix) {
        std::string prefix = cString(block, fPrefix);
        if (!prefix.empty()) m.name = prefix + "/" + m.name;
    }
    m.linkName = cString(block, fLink);
    m.size = *size;
    // An extension's own size comes from its header block even when a PAX size is pending, since
    // that size belongs to the member after it.
    if (isExtension(m.type)) {
        if (*size > maxExtensionSize) return std::unexpected(tarError("extended header too large"));
    } else if (ext.size) {
        // Applied here rather than in finishMember, because callers need the final size to find
        // where the data ends.
        m.size = *ext.size;
    }
    return m;
}

// An extension member's data, applied to the member that follows.
[[nodiscard]] Status applyExtension(char type, std::span<const std::byte> data, Extension& ext) {
    if (type == 'x') {
        return parsePax(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), ext);
    }
    // Several extensions before one member gather in the same Extension, and a later value for a
    // field replaces the earlier one.
    if (type == 'L') ext.path = gnuString(data);
    if (type == 'K') ext.linkPath = gnuString(data);
    return ok();
}

// A member with the pending extension applied and the NUL type resolved.
void finishMember(TarMember& m, const Extension& ext) {
    if (ext.path) m.name = *ext.path;
    if (ext.linkPath) m.linkName = *ext.linkPath;
    // Decided after the name is replaced, since the trailing slash that marks a folder may stand
    // only in the long name.
    if (m.type == '\0') m.type = m.name.ends_with('/') ? tarTypeDirectory : tarTypeRegular;
}

std::uint64_t paddedSize(std::int64_t size) {
    auto need = static_cast<std::uint64_t>(size);
    // Rounds up to whole blocks: 0 stays 0, 1 and 512 give 512, 513 gives 1024.
    return need + (blockSize - need % blockSize) % blockSize;
}

}  // namespace

[[nodiscard]] Result<std::optional<TarMember>> TarReader::next() {
    if (failed_) return std::unexpected(*failed_);
    if (ended_) return std::optional<TarMember>{};
    auto fail = [this](Error e) -> Result<std::optional<TarMember>> {
        failed_ = e;
        return std::unexpected(e);
    };

    Extension ext;
    bool pending = false;
    for (;;) {
        std::size_t left = archive_.size() - pos_;
        // An archive that stops right after a member, without a closing zero block, also ends
        // normally, unless an extension still waits for its member.
        if (left == 0) {
            if (pending) return fail(truncated());
            ended_ = true;
            return std::optional<TarMember>{};
        }
        if (left < blockSize) return fail(truncated());
        auto block = archive_.subspan(pos_, blockSize);
        if (zeroBlock(block)) {
            if (pending) return fail(tarError("extended header without a member"));
            ended_ = true;
            return std::optional<TarMember>{};
        }
        auto m = parseHeader(block, ext);
        if (!m) return fail(m.error());

        // Data and padding must lie inside the buffer.
        std::size_t dataStart = pos_ + blockSize;
        std::uint64_t avail = archive_.size() - dataStart;
        auto need = static_cast<std::uint64_t>(m->size);
        std::uint64_t padded = paddedSize(m->size);
        // The padding is required too: a last member of 10 bytes needs 512 bytes after its header.
        if (padded < need || padded > avail) return fail(truncated());
        m->data = archive_.subspan(dataStart, static_cast<std::size_t>(need));
        // Moved on before the extension check, so that continuing the loop reads the header after
        // the extension's data.
        pos_ = dataStart + static_cast<std::size_t>(padded);

        if (isExtension(m->type)) {
            if (auto s = applyExtension(m->type, m->data, ext); !s) return fail(s.error());
            pending = true;
            continue;
        }
        finishMember(*m, ext);
        return std::optional<TarMember>(std::move(*m));
    }
}

TarStream::TarStream(TarSource source) : source_(std::move(source)) {}

[[nodiscard]] Result<std::size_t> TarStream::fill() {
    if (!chunk_.empty()) return chunk_.size();
    // The source is not asked again after its empty piece: BufferRing::next() would wait for a
    // producer that has already returned.
    if (sourceEnded_) return 0;
    auto got = source_();
    if (!got) return std::unexpected(got.error());
    if (got->empty()) sourceEnded_ = true;
    // Replaced only once the old piece is used up, because asking the source may give the old
    // piece's buffer back for refilling.
    chunk_ = *got;
    return chunk_.size();
}

[[nodiscard]] Status TarStream::take(std::size_t n, std::string* into) {
    while (n > 0) {
        auto have = fill();
        if (!have) return std::unexpected(have.error());
        if (*have == 0) return std::unexpected(truncated());
        std::size_t step = std::min(n, *have);
        if (into != nullptr) into->append(reinterpret_cast<const char*>(chunk_.data()), step);
        chunk_ = chunk_.subspan(step);
        n -= step;
    }
    return ok();
}

[[nodiscard]] Status TarStream::skip(std::uint64_t n) {
    while (n > 0) {
        auto have = fill();
        if (!have) return std::unexpected(have.error());
        if (*have == 0) return std::unexpected(truncated());
        // The minimum is taken in 64 bits, so a large member size is not cut when narrowed to
        // size_t.
        auto step = static_cast<std::size_t>(std::min<std::uint64_t>(n, *have));
        chunk_ = chunk_.subspan(step);
        n -= step;
    }
    return ok();
}

[[nodiscard]] Result<std::optional<TarMember>> TarStream::next() {
    if (failed_) return std::unexpected(*failed_);
    if (ended_) return std::optional<TarMember>{};
    auto fail = [this](Error e) -> Result<std::optional<TarMember>> {
        failed_ = e;
        return std::unexpected(e);
    };
    // The rest of the member before, and its padding.
    if (auto s = skip(dataLeft_ + padLeft_); !s) return fail(s.error());
    dataLeft_ = 0;
    padLeft_ = 0;

    Extension ext;
    bool pending = false;
    std::string block;
    for (;;) {
        // Tells a stream that ends between members, a normal end, from one that ends inside a
        // header, which take() reports as truncated.
        auto have = fill();
        if (!have) return fail(have.error());
        if (*have == 0) {
            if (pending) return fail(truncated());
            ended_ = true;
            return std::optional<TarMember>{};
        }
        block.clear();
        if (auto s = take(blockSize, &block); !s) return fail(s.error());
        const auto header = std::as_bytes(std::span(block));
        if (zeroBlock(header)) {
            if (pending) return fail(tarError("extended header without a member"));
            ended_ = true;
            return std::optional<TarMember>{};
        }
        auto m = parseHeader(header, ext);
        if (!m) return fail(m.error());
        const std::uint64_t padded = paddedSize(m->size);
        if (padded < static_cast<std::uint64_t>(m->size)) return fail(truncated());
        if (isExtension(m->type)) {
            // At most maxExtensionSize, checked by parseHeader.
            std::string data;
            // Copied into one string, because the records may lie across several pieces of the
            // source.
            if (auto s = take(static_cast<std::size_t>(m->size), &data); !s) return fail(s.error());
            if (auto s = skip(padded - static_cast<std::uint64_t>(m->size)); !s) return fail(s.error());
            if (auto s = applyExtension(m->type, std::as_bytes(std::span(data)), ext); !s) return fail(s.error());
            pending = true;
            continue;
        }
        finishMember(*m, ext);
        dataLeft_ = static_cast<std::uint64_t>(m->size);
        padLeft_ = padded - dataLeft_;
        return std::optional<TarMember>(std::move(*m));
    }
}

[[nodiscard]] Result<std::span<const std::byte>> TarStream::data() {
    if (failed_) return std::unexpected(*failed_);
    // An empty piece ends this member, not the archive; the padding is left for next() to skip.
    if (dataLeft_ == 0) return std::span<const std::byte>{};
    auto have = fill();
    if (!have) {
        failed_ = have.error();
        return std::unexpected(have.error());
    }
    // Must be an error: an empty piece would look to writeHashedFile like the proper end of the
    // file.
    if (*have == 0) {
        failed_ = truncated();
        return std::unexpected(*failed_);
    }
    // With 300 bytes left and 1000 at hand, 300 are handed out and 700 stay for the padding and
    // the next header. The piece is a view, valid until the source is asked again.
    auto step = static_cast<std::size_t>(std::min<std::uint64_t>(dataLeft_, *have));
    auto piece = chunk_.first(step);
    chunk_ = chunk_.subspan(step);
    dataLeft_ -= step;
    return piece;
}

[[nodiscard]] Status TarStream::drain() {
    for (;;) {
        auto have = fill();
        if (!have) return std::unexpected(have.error());
        if (*have == 0) return ok();
        // Dropped unparsed. What follows the closing zero block must still pass through the
        // source, since extractAppTree's digest covers the whole stream.
        chunk_ = {};
    }
}

}  // namespace wexil
