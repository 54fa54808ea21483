#include "manifest/payload_format.h"

#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "manifest/app_paths.h"
#include "manifest/names.h"
#include "platform/crypto.h"
#include "platform/utf16.h"

namespace wexil {

namespace {

// Sizes are unsigned in the payload but std::int64_t in the manifest; a larger value would turn
// negative in the cast.
constexpr std::uint64_t maxSize = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Works from the last byte down to p[0], so the result depends neither on the host's byte order
// nor on p's alignment. The bytes 02 01 give 0x01 first, then 0x0102 = 258. The caller ensures
// that n bytes are readable and n is at most 8, beyond which high bytes would be shifted out.
std::uint64_t readLe(const std::byte* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = n; i-- > 0;) v = (v << 8) | std::to_integer<std::uint64_t>(p[i]);
    return v;
}


struct BlobRecord {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::string compressedChecksum;
    std::string checksum;
    std::uint64_t size = 0;
    std::vector<Sha256Digest> compressedPieces;
    std::vector<Sha256Digest> pieces;
};

// The table, read front to back; every read first checks that the field
// ends within the table.
class TableReader {
public:
    explicit TableReader(std::span<const std::byte> table) : table_(table) {}

    // Cannot wrap: every read compares its width with this before it moves pos_, so pos_ never
    // passes the table's end.
    std::size_t left() const { return table_.size() - pos_; }

    // The field's name serves only the error text. A failed read leaves the cursor where it was.
    [[nodiscard]] Result<std::uint64_t> number(std::string_view field, std::size_t width) {
        if (left() < width) return std::unexpected(endsInside(field));
        std::uint64_t v = readLe(table_.data() + pos_, width);
        pos_ += width;
        return v;
    }

    [[nodiscard]] Result<std::string> bytes(std::string_view field, std::size_t n) {
        // Tested before the string is built, so a false length cannot cause an allocation larger
        // than the table.
        if (left() < n) return std::unexpected(endsInside(field));
        std::string s(reinterpret_cast<const char*>(table_.data() + pos_), n);
        pos_ += n;
        return s;
    }

    // Reads a 4-byte length, then that many bytes. Length 0 passes and gives an empty string, so a
    // caller that needs a non-empty name must check for it, as canonicalFileName does. A NUL is
    // refused because a C interface would take the string to end there.
    [[nodiscard]] Result<std::string> str(std::string_view field) {
        auto len = number(field, 4);
        if (!len) return std::unexpected(len.error());
        if (*len > payloadMaxString) {
            return std::unexpected(errorf("%s: length %d is more than %d", {field, std::to_string(*len),
                                                                            std::to_string(payloadMaxString)}));
        }
        auto s = bytes(field, static_cast<std::size_t>(*len));
        if (!s) return std::unexpected(s.error());
        if (s->find('\0') != std::string::npos) return std::unexpected(errorf("%s: holds a NUL byte", {field}));
        if (!isWellFormedUtf8(*s)) return std::unexpected(errorf("%s: not well-formed UTF-8", {field}));
        return s;
    }

    // A digest is 64 characters of text with no length before it. Allowing lower case alone gives
    // each digest one spelling, which verifyWrittenFile's plain string comparison relies on.
    [[nodiscard]] Result<std::string> hex(std::string_view field) {
        auto s = bytes(field, 64);
        if (!s) return std::unexpected(s.error());
        if (!isLowerHex(*s, 64)) return std::unexpected(errorf("%s: not 64 lower-case hexadecimal digits", {field}));
        return s;
    }

    // A piece list of `size` bytes: a u32 count, 0 or exactly the pieces
    // `size` has, then that many 32-byte digests.
    [[nodiscard]] Result<std::vector<Sha256Digest>> pieces(const std::string& field, std::uint64_t size) {
        auto count = number(field + " count", 4);
        if (!count) return std::unexpected(count.error());
        const std::uint64_t want = pieceCount(size, pieceSize_);
        if (*count != 0 && *count != want) {
            return std::unexpected(errorf("%s: count %d, expected 0 or %d", {field, std::to_string(*count),
                                                                               std::to_string(want)}));
        }
        // The count is below 2^32, so the product cannot wrap.
        if (left() / sizeof(Sha256Digest) < *count) return std::unexpected(endsInside(field));
        std::vector<Sha256Digest> list(static_cast<std::size_t>(*count));
        for (Sha256Digest& d : list) {
            std::memcpy(d.data(), table_.data() + pos_, d.size());
            pos_ += d.size();
        }
        return list;
    }

    void setPieceSize(std::uint64_t pieceSize) { pieceSize_ = pieceSize; }
    std::uint64_t pieceSize() const { return pieceSize_; }

    [[nodiscard]] Result<BlobRecord> blob(std::string_view name) {
        BlobRecord b;
        auto offset = number(std::string(name) + " offset", 8);
        if (!offset) return std::unexpected(offset.error());
        auto length = number(std::string(name) + " length", 8);
        if (!length) return std::unexpected(length.error());
        auto compressed = hex(std::string(name) + " compressed digest");
        if (!compressed) return std::unexpected(compressed.error());
        auto inflated = hex(std::string(name) + " digest");
        if (!inflated) return std::unexpected(inflated.error());
        auto size = number(std::string(name) + " size", 8);
        if (!size) return std::unexpected(size.error());
        if (*size > maxSize) {
            return std::unexpected(errorf("%s size: %d is more than 2^63-1", {name, std::to_string(*size)}));
        }
        auto compressedPieces = pieces(std::string(name) + " compressed pieces", *length);
        if (!compressedPieces) return std::unexpected(compressedPieces.error());
        auto inflatedPieces = pieces(std::string(name) + " pieces", *size);
        if (!inflatedPieces) return std::unexpected(inflatedPieces.error());
        return BlobRecord{*offset, *length, std::move(*compressed), std::move(*inflated), *size,
                          std::move(*compressedPieces), std::move(*inflatedPieces)};
    }

private:
    static Error endsInside(std::string_view field) { return errorf("the table ends inside %s", {field}); }

    std::span<const std::byte> table_;
    std::size_t pos_ = 0;
    std::uint64_t pieceSize_ = payloadMinPieceSize;
};

// The order of the records in the table and of the blobs after it. `records` and `slots` in
// readPayload are indexed by the same k, so all three must keep one order.
constexpr std::string_view blobNames[] = {"runtime", "bundle", "libraries"};

// The lowest digit comes out first, hence the insertion at the front: 512 gives 0, 0, 0, 1 and so
// "1000". The do-while makes 0 come out as "0" instead of an empty string.
std::string octal(std::uint64_t v) {
    std::string s;
    do {
        s.insert(s.begin(), static_cast<char>('0' + (v & 7)));
        v >>= 3;
    } while (v != 0);
    return s;
}

// Rounds up to a multiple of 16 and leaves a multiple as it is: 33 becomes 48 / 16 * 16 = 48,
// while 32 becomes 47 / 16 * 16 = 32.
std::uint64_t alignUp(std::uint64_t v) {
    return (v + payloadBlobAlignment - 1) / payloadBlobAlignment * payloadBlobAlignment;
}

}  // namespace

namespace {

[[nodiscard]] Status checkWindowsNames(const std::vector<ExpectedFile>& rows) {
    std::map<std::string, std::size_t> keys;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const std::string row = "library " + std::to_string(k + 1);
        const std::string& name = rows[k].name;
        if (!windowsFileName(name)) {
            return std::unexpected(errorf("%s: name %q cannot be a file name on Windows", {row, name}));
        }
        auto [at, fresh] = keys.emplace(windowsNameKey(name), k);
        // emplace keeps the first row of each key, so a later row is compared with that one.
        // "Foo.dll" and then "foo.dll" share the key "FOO.DLL" and are refused here. An exact
        // repeat has the same name too and passes, since indexLibraryTable refuses it.
        if (!fresh && rows[at->second].name != name) {
            return std::unexpected(errorf("%s: name %q differs from %q only in case, which Windows does not tell apart",
                                          {row, name, rows[at->second].name}));
        }
    }
    return ok();
}

// The app tree's fields after the runtime options: the entry, then the
// rows, each path's form checked as it is read and the paths as a tree
// once all are read.
// The rest of a file row (a library's or an app file's) after its name:
// its size, checksum and mode, each checked.
[[nodiscard]] Result<ExpectedFile> readFileRow(TableReader& table, const std::string& row, std::string name) {
    auto size = table.number(row + " size", 8);
    if (!size) return std::unexpected(size.error());
    if (*size > maxSize) {
        return std::unexpected(errorf("%s: size %d is more than 2^63-1", {row, std::to_string(*size)}));
    }
    auto checksum = table.hex(row + " checksum");
    if (!checksum) return std::unexpected(checksum.error());
    auto mode = table.number(row + " mode", 4);
    if (!mode) return std::unexpected(mode.error());
    if (*mode > 0777) {
        return std::unexpected(errorf("%s: mode 0%s is more than permission bits", {row, octal(*mode)}));
    }
    auto pieces = table.pieces(row + " pieces", *size);
    if (!pieces) return std::unexpected(pieces.error());
    return ExpectedFile{std::move(name), static_cast<std::int64_t>(*size), std::move(*checksum),
                        static_cast<std::uint32_t>(*mode), std::move(*pieces), table.pieceSize()};
}

// Needs m.targetOs already set and the cursor just past the runtime options. The entry comes first
// in the table but can be checked only after the rows it must match.
[[nodiscard]] Status readAppTable(TableReader& table, BuildManifest& m) {
    m.appTree = true;
    auto entry = table.str("appEntry");
    if (!entry) return std::unexpected(entry.error());
    auto appCount = table.number("appCount", 4);
    if (!appCount) return std::unexpected(appCount.error());
    if (*appCount == 0) return std::unexpected(errorf("appCount is 0: an app tree has at least one file"));
    if (*appCount > payloadMaxAppFiles) {
        return std::unexpected(errorf("appCount %d is more than %d", {std::to_string(*appCount),
                                                                      std::to_string(payloadMaxAppFiles)}));
    }
    const bool windows = m.targetOs == "windows";
    auto rowName = [](std::size_t k) { return "app file " + std::to_string(k + 1); };
    // Nothing is reserved from appCount: the vector grows only with rows really read, and a count
    // beyond the rows present ends in a "table ends inside" error.
    for (std::uint64_t k = 0; k < *appCount; ++k) {
        const std::string row = rowName(static_cast<std::size_t>(k));
        auto path = table.str(row + " path");
        if (!path) return std::unexpected(path.error());
        if (auto s = checkAppPath(*path, windows); !s) {
            // checkAppPath does not know the row, so its text gets the row's name in front: `app
            // file 3: path "a//b" has an empty component`.
            return std::unexpected(errorf("%s: %s", {row, s.error().message()}));
        }
        auto file = readFileRow(table, row, std::move(*path));
        if (!file) return std::unexpected(file.error());
        m.expectedAppFiles.push_back(std::move(*file));
    }
    // Repeats and file-against-folder clashes show only once all paths are known. The folders
    // returned are dropped here; just the verdict counts.
    if (auto layout = layOutAppTree(m.expectedAppFiles, windows, rowName); !layout) {
        return std::unexpected(layout.error());
    }
    bool listed = false;
    // Compared byte for byte, for a Windows target too: an entry "Main.js" does not match a row
    // "main.js".
    for (const ExpectedFile& f : m.expectedAppFiles) listed = listed || f.name == *entry;
    if (!listed) return std::unexpected(errorf("appEntry %q is not a path of the app table", {*entry}));
    m.appEntry = std::move(*entry);
    return ok();
}

}  // namespace

[[nodiscard]] Result<BuildManifest> readPayload(std::span<const std::byte> payload, std::string_view ownTarget) {
    // Has to come first: the magic and the four numbers below are read at fixed offsets, 8 + 4 + 4
    // + 8 + 8 = 32 bytes.
    if (payload.size() < payloadHeaderSize) {
        return std::unexpected(errorf("%d bytes, shorter than the %d-byte header",
                                      {std::to_string(payload.size()), std::to_string(payloadHeaderSize)}));
    }
    if (std::string_view(reinterpret_cast<const char*>(payload.data()), payloadMagic.size()) != payloadMagic) {
        return std::unexpected(errorf("no WEXILPAY magic"));
    }
    const std::uint64_t version = readLe(payload.data() + 8, 4);
    const std::uint64_t flags = readLe(payload.data() + 12, 4);
    const std::uint64_t tableSize = readLe(payload.data() + 16, 8);
    const std::uint64_t totalSize = readLe(payload.data() + 24, 8);
    if (version != payloadVersion) {
        return std::unexpected(errorf("unsupported version %d", {std::to_string(version)}));
    }
    // Clears the known bit and refuses whatever is left: flags 3 leave 2, flags 1 leave 0.
    if ((flags & ~std::uint64_t{payloadFlagAppTree}) != 0) {
        return std::unexpected(errorf("unknown flags %d", {std::to_string(flags)}));
    }
    if (totalSize != payload.size()) {
        return std::unexpected(errorf("totalSize %d differs from the payload's %d bytes",
                                      {std::to_string(totalSize), std::to_string(payload.size())}));
    }
    // totalSize is the span's size now, so this difference cannot wrap.
    if (tableSize > totalSize - payloadHeaderSize) {
        return std::unexpected(errorf("tableSize %d runs past the payload's end", {std::to_string(tableSize)}));
    }
    // Counts from the payload's start, as the blob offsets do, and is at most totalSize after the
    // check above.
    const std::uint64_t tableEnd = payloadHeaderSize + tableSize;
    TableReader table(payload.subspan(payloadHeaderSize, static_cast<std::size_t>(tableSize)));

    BuildManifest m;
    auto target = table.str("target");
    if (!target) return std::unexpected(target.error());
    if (*target != ownTarget) {
        return std::unexpected(errorf("target %q is not this launcher's %q", {*target, ownTarget}));
    }
    // "linux-amd64" splits at index 5 into "linux" and "amd64". Without a dash the whole target
    // becomes targetOs and targetArch stays empty. This must precede the library and app rows,
    // whose name rules depend on targetOs.
    const std::size_t dash = target->find('-');
    m.targetOs = target->substr(0, dash);
    m.targetArch = target->substr(dash == std::string::npos ? target->size() : dash + 1);
    m.runtimeFileName = m.targetOs == "windows" ? "node.exe" : "node";

    auto pieceSize = table.number("pieceSize", 4);
    if (!pieceSize) return std::unexpected(pieceSize.error());
    if (*pieceSize < payloadMinPieceSize || *pieceSize > payloadMaxPieceSize || (*pieceSize & (*pieceSize - 1)) != 0) {
        return std::unexpected(errorf("pieceSize %d is not a power of two from 2^16 to 2^30", {std::to_string(*pieceSize)}));
    }
    table.setPieceSize(*pieceSize);
    m.pieceSize = *pieceSize;

    BlobRecord records[3];
    for (int k = 0; k < 3; ++k) {
        auto b = table.blob(blobNames[k]);
        if (!b) return std::unexpected(b.error());
        records[k] = std::move(*b);
    }

    auto libCount = table.number("libCount", 4);
    if (!libCount) return std::unexpected(libCount.error());
    if (*libCount > payloadMaxLibraries) {
        return std::unexpected(errorf("libCount %d is more than %d", {std::to_string(*libCount),
                                                                      std::to_string(payloadMaxLibraries)}));
    }
    for (std::uint64_t k = 0; k < *libCount; ++k) {
        const std::string row = "library " + std::to_string(k + 1);
        auto name = table.str(row + " name");
        if (!name) return std::unexpected(name.error());
        // Holds for every target. The Windows rules wait until the loop is done, since a clash of
        // case needs the other rows.
        if (!canonicalFileName(*name)) {
            return std::unexpected(errorf("%s: name %q is not a plain file name", {row, *name}));
        }
        auto file = readFileRow(table, row, std::move(*name));
        if (!file) return std::unexpected(file.error());
        m.expectedLibraryFiles.push_back(std::move(*file));
    }
    if (m.targetOs == "windows") {
        // A name Windows cannot hold as itself would only fail the build of
        // the runtime entry later, or open a device.
        if (auto s = checkWindowsNames(m.expectedLibraryFiles); !s) return std::unexpected(s.error());
    }

    auto flagCount = table.number("flagCount", 4);
    if (!flagCount) return std::unexpected(flagCount.error());
    if (*flagCount > payloadMaxFlags) {
        return std::unexpected(errorf("flagCount %d is more than %d", {std::to_string(*flagCount),
                                                                       std::to_string(payloadMaxFlags)}));
    }
    // Options keep their order and repeats, and an empty one is accepted; only their form as
    // strings is checked.
    for (std::uint64_t k = 0; k < *flagCount; ++k) {
        auto flag = table.str("flag " + std::to_string(k + 1));
        if (!flag) return std::unexpected(flag.error());
        m.runtimeOptions.push_back(std::move(*flag));
    }

    // The table's last section, read only when the flag is set. Without the flag appTree stays
    // false, and any such fields would be refused below as trailing bytes.
    if ((flags & payloadFlagAppTree) != 0) {
        if (auto s = readAppTable(table, m); !s) return std::unexpected(s.error());
    }

    if (table.left() != 0) {
        return std::unexpected(errorf("%d trailing bytes in the table", {std::to_string(table.left())}));
    }
    // The blobs follow the table in order, each at the first multiple of 16
    // at or after the end of the one before; the last ends the payload.
    using Pieces = std::vector<Sha256Digest>;
    struct BlobSlot {
        std::span<const std::byte> BuildManifest::*bytes;
        std::string BuildManifest::*compressedChecksum;
        std::string BuildManifest::*checksum;
        std::int64_t BuildManifest::*size;
        Pieces BuildManifest::*compressedPieces;
        Pieces BuildManifest::*pieces;
    };
    constexpr BlobSlot slots[] = {
        {&BuildManifest::runtimeCompressed, &BuildManifest::expectedRuntimeCompressedChecksum,
         &BuildManifest::expectedRuntimeChecksum, &BuildManifest::expectedRuntimeSize,
         &BuildManifest::runtimeCompressedPieces, &BuildManifest::expectedRuntimePieces},
        {&BuildManifest::bundleCompressed, &BuildManifest::expectedBundleCompressedChecksum,
         &BuildManifest::expectedBundleChecksum, &BuildManifest::expectedBundleSize,
         &BuildManifest::bundleCompressedPieces, &BuildManifest::expectedBundlePieces},
        {&BuildManifest::librariesCompressed, &BuildManifest::expectedLibrariesCompressedChecksum,
         &BuildManifest::expectedLibrariesChecksum, &BuildManifest::expectedLibrariesSize,
         &BuildManifest::librariesCompressedPieces, &BuildManifest::expectedLibrariesPieces},
    };
    std::uint64_t end = tableEnd;
    for (int k = 0; k < 3; ++k) {
        const std::string_view name = blobNames[k];
        BlobRecord& b = records[k];
        const std::uint64_t expectedOffset = alignUp(end);
        if (b.offset != expectedOffset) {
            return std::unexpected(errorf("%s offset %d, expected %d", {name, std::to_string(b.offset),
                                                                        std::to_string(expectedOffset)}));
        }
        // expectedOffset <= totalSize + 15 and totalSize fits a size_t:
        // neither comparison can wrap.
        if (b.offset > totalSize || b.length > totalSize - b.offset) {
            return std::unexpected(errorf("%s blob (offset %d, length %d) runs past the payload's end",
                                          {name, std::to_string(b.offset), std::to_string(b.length)}));
        }
        for (std::uint64_t i = end; i < b.offset; ++i) {
            if (payload[i] != std::byte{0}) {
                return std::unexpected(errorf("non-zero padding before the %s blob", {name}));
            }
        }
        const BlobSlot& slot = slots[k];
        m.*slot.bytes = payload.subspan(static_cast<std::size_t>(b.offset), static_cast<std::size_t>(b.length));
        m.*slot.compressedChecksum = std::move(b.compressedChecksum);
        m.*slot.checksum = std::move(b.checksum);
        m.*slot.size = static_cast<std::int64_t>(b.size);
        m.*slot.compressedPieces = std::move(b.compressedPieces);
        m.*slot.pieces = std::move(b.pieces);
        end = b.offset + b.length;
    }
    if (end != totalSize) {
        return std::unexpected(errorf("%d bytes after the libraries blob", {std::to_string(totalSize - end)}));
    }
    return m;
}

}  // namespace wexil
