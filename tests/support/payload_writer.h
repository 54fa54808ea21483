// A writer of payloads for the tests, written from the format document
// (docs/payload-format.md) and independent of the reader: every field can be
// set to a value the format forbids, so each of its rules can be broken on
// its own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/crypto.h"
#include "manifest/payload_format.h"

namespace wexil::test {

struct PayloadBlobSpec {
    std::string bytes;
    // Empty: the SHA-256 of `bytes` (compressed) and of `inflated`.
    std::string compressedChecksum;
    std::string checksum;
    std::string inflated;
    // nullopt: inflated.size().
    std::optional<std::uint64_t> size;
    // nullopt: where the format puts the blob, and bytes.size().
    std::optional<std::uint64_t> offset;
    std::optional<std::uint64_t> length;
    // nullopt: the pieces of `bytes` (compressed) and of `inflated`, as
    // 32-byte strings, at the payload's pieceSize (none up to one piece).
    std::optional<std::vector<std::string>> compressedPieces;
    std::optional<std::vector<std::string>> pieces;
};

struct PayloadLibRow {
    std::string name;
    std::uint64_t size = 0;
    std::string checksum = std::string(64, 'a');
    std::uint32_t mode = 0644;
    std::vector<std::string> pieces{};  // 32-byte digests
    std::optional<std::uint32_t> pieceCount{};  // nullopt: pieces.size()
};

struct PayloadSpec {
    std::string magic = "WEXILPAY";
    std::uint32_t version = 2;
    std::uint32_t pieceSize = 1 << 16;
    std::uint32_t flags = 0;
    // nullopt: what the fields below add up to.
    std::optional<std::uint64_t> tableSize;
    std::optional<std::uint64_t> totalSize;
    std::string target;
    PayloadBlobSpec runtime{"runtime-gz", "", "", "the runtime", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    PayloadBlobSpec bundle{"bundle-gz", "", "", "the bundle", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    PayloadBlobSpec libraries{"libraries-gz", "", "", "the libraries", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    std::vector<PayloadLibRow> libs;
    std::optional<std::uint32_t> libCount;  // nullopt: libs.size()
    std::vector<std::string> runtimeOptions;
    std::optional<std::uint32_t> flagCount;  // nullopt: runtimeOptions.size()
    // The app tree's fields after the runtime options, written when
    // `appTable` is set (whatever the flags say).
    bool appTable = false;
    std::string appEntry;
    std::vector<PayloadLibRow> appFiles;
    std::optional<std::uint32_t> appCount;  // nullopt: appFiles.size()
    std::string tableTail;    // bytes after the last field, inside tableSize
    std::string payloadTail;  // bytes after the libraries blob
    char padding = 0;         // the byte between the table and the blobs
};

inline void putLe(std::string& out, std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

inline std::string sha256Of(const std::string& s) {
    return sha256Sum(std::as_bytes(std::span<const char>(s.data(), s.size())));
}

// The 32-byte SHA-256 digests of each `pieceSize` bytes of `s`, none when
// `s` is one piece or less.
inline std::vector<std::string> piecesOf(const std::string& s, std::uint64_t pieceSize) {
    std::vector<std::string> out;
    if (s.size() <= pieceSize) return out;
    for (std::size_t at = 0; at < s.size(); at += pieceSize) {
        auto digest = [&] {
            Sha256Hasher h;
            h.update(std::as_bytes(std::span<const char>(s.data() + at, std::min<std::size_t>(pieceSize, s.size() - at))));
            return h.finish();
        }();
        out.emplace_back(reinterpret_cast<const char*>(digest.data()), digest.size());
    }
    return out;
}

inline std::string writePayload(const PayloadSpec& spec) {
    auto str = [](std::string& t, const std::string& s) {
        putLe(t, s.size(), 4);
        t += s;
    };
    const PayloadBlobSpec* blobs[] = {&spec.runtime, &spec.bundle, &spec.libraries};

    // The table's size does not depend on the blobs' offsets: write it once
    // with zero offsets to learn it, then again with the real ones.
    auto table = [&](const std::vector<std::uint64_t>& offsets) {
        std::string t;
        str(t, spec.target);
        putLe(t, spec.pieceSize, 4);
        auto pieces = [&](const std::vector<std::string>& list, std::optional<std::uint32_t> count) {
            putLe(t, count.value_or(static_cast<std::uint32_t>(list.size())), 4);
            for (const std::string& d : list) t += d;
        };
        for (int k = 0; k < 3; ++k) {
            const PayloadBlobSpec& b = *blobs[k];
            putLe(t, b.offset.value_or(offsets[k]), 8);
            putLe(t, b.length.value_or(b.bytes.size()), 8);
            t += b.compressedChecksum.empty() ? sha256Of(b.bytes) : b.compressedChecksum;
            t += b.checksum.empty() ? sha256Of(b.inflated) : b.checksum;
            putLe(t, b.size.value_or(b.inflated.size()), 8);
            pieces(b.compressedPieces.value_or(piecesOf(b.bytes, spec.pieceSize)), std::nullopt);
            pieces(b.pieces.value_or(piecesOf(b.inflated, spec.pieceSize)), std::nullopt);
        }
        putLe(t, spec.libCount.value_or(static_cast<std::uint32_t>(spec.libs.size())), 4);
        for (const PayloadLibRow& r : spec.libs) {
            str(t, r.name);
            putLe(t, r.size, 8);
            t += r.checksum;
            putLe(t, r.mode, 4);
            pieces(r.pieces, r.pieceCount);
        }
        putLe(t, spec.flagCount.value_or(static_cast<std::uint32_t>(spec.runtimeOptions.size())), 4);
        for (const std::string& f : spec.runtimeOptions) str(t, f);
        if (spec.appTable) {
            str(t, spec.appEntry);
            putLe(t, spec.appCount.value_or(static_cast<std::uint32_t>(spec.appFiles.size())), 4);
            for (const PayloadLibRow& r : spec.appFiles) {
                str(t, r.name);
                putLe(t, r.size, 8);
                t += r.checksum;
                putLe(t, r.mode, 4);
                pieces(r.pieces, r.pieceCount);
            }
        }
        return t + spec.tableTail;
    };
    auto align = [](std::uint64_t v) { return (v + 15) / 16 * 16; };

    std::vector<std::uint64_t> offsets;
    std::uint64_t end = 32 + table({0, 0, 0}).size();
    for (const PayloadBlobSpec* b : blobs) {
        offsets.push_back(align(end));
        end = offsets.back() + b->bytes.size();
    }
    std::string t = table(offsets);

    std::string body = t;
    for (int k = 0; k < 3; ++k) {
        body.resize(offsets[k] - 32, spec.padding);
        body += blobs[k]->bytes;
    }
    body += spec.payloadTail;

    std::string out = spec.magic;
    putLe(out, spec.version, 4);
    putLe(out, spec.flags, 4);
    putLe(out, spec.tableSize.value_or(t.size()), 8);
    putLe(out, spec.totalSize.value_or(32 + body.size()), 8);
    return out + body;
}

// A Linux launcher's bytes with `payload` appended as the format says:
// zero padding to a multiple of 4096, the payload, then the trailer.
inline std::string appendPayload(std::string launcher, const std::string& payload) {
    launcher.resize((launcher.size() + 4095) / 4096 * 4096, '\0');
    const std::uint64_t offset = launcher.size();
    launcher += payload;
    putLe(launcher, offset, 8);
    putLe(launcher, payload.size(), 8);
    return launcher + "WEXILEND";
}

// The tableSize field of a written payload.
inline std::uint64_t tableSizeOf(const std::string& payload) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(payload[16 + i]);
    return v;
}

inline std::span<const std::byte> asPayloadBytes(const std::string& s) {
    return std::as_bytes(std::span<const char>(s.data(), s.size()));
}

}  // namespace wexil::test
