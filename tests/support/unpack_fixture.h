// Building blocks for the payload and cache tests: gzip and tar bytes made
// in memory, and a small build manifest that owns its blobs.
#pragma once

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "manifest/manifest.h"
#include "platform/crypto.h"
#include "platform/fs.h"
#include "support/support.h"

namespace wexil::test {

inline bool windowsTarget() { return pathSeparator == '\\'; }

inline std::vector<std::byte> toBytes(std::string_view s) {
    auto b = std::as_bytes(std::span(s.data(), s.size()));
    return {b.begin(), b.end()};
}

inline std::string sha256Hex(std::string_view s) {
    Sha256Hasher h;
    h.update(std::as_bytes(std::span(s.data(), s.size())));
    return h.hexDigest();
}

// One gzip member of `content`.
inline std::string gzipString(std::string_view content) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, static_cast<uLong>(content.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    z.avail_in = static_cast<uInt>(content.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A ustar header block. `magic` "ustar\0" + "00" is POSIX; "ustar  \0" GNU.
struct TarHeaderSpec {
    std::string name{};
    char type = '0';
    std::int64_t size = 0;
    std::string linkName{};
    std::string prefix{};
    bool gnuMagic = false;
    std::string sizeField{};  // raw size field when not empty (hostile values)
    bool badChecksum = false;
};

inline std::string tarHeader(const TarHeaderSpec& s) {
    std::string h(512, '\0');
    auto put = [&h](std::size_t off, std::size_t width, std::string_view v) {
        h.replace(off, std::min(width, v.size()), v.substr(0, std::min(width, v.size())));
    };
    auto octal = [](std::int64_t v, int width) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%0*llo", width - 1, static_cast<unsigned long long>(v));
        return std::string(buf);
    };
    put(0, 100, s.name);
    put(100, 8, octal(0644, 8));
    put(108, 8, octal(0, 8));
    put(116, 8, octal(0, 8));
    if (s.sizeField.empty()) {
        put(124, 12, octal(s.size, 12));
    } else {
        put(124, 12, s.sizeField);
    }
    put(136, 12, octal(0, 12));
    h[156] = s.type;
    put(157, 100, s.linkName);
    if (s.gnuMagic) {
        put(257, 8, std::string_view("ustar  \0", 8));
    } else {
        put(257, 6, std::string_view("ustar\0", 6));
        put(263, 2, "00");
        put(345, 155, s.prefix);
    }
    h.replace(148, 8, 8, ' ');
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    if (s.badChecksum) sum += 1;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%06o", sum);
    h.replace(148, 7, std::string(buf, 6) + '\0');
    return h;
}

inline std::string tarPad(std::string data) {
    data.append((512 - data.size() % 512) % 512, '\0');
    return data;
}

// A header (size from the content unless spec says otherwise) and its data.
inline std::string tarPart(TarHeaderSpec spec, std::string_view content) {
    if (spec.size == 0 && spec.sizeField.empty()) spec.size = static_cast<std::int64_t>(content.size());
    return tarHeader(spec) + tarPad(std::string(content));
}

inline std::string tarFile(const std::string& name, std::string_view content) {
    return tarPart({.name = name}, content);
}

inline std::string paxRecord(std::string_view key, std::string_view value) {
    std::string body = " " + std::string(key) + "=" + std::string(value) + "\n";
    std::size_t len = body.size() + 1;
    while (std::to_string(len).size() + body.size() != len) ++len;
    return std::to_string(len) + body;
}

inline std::string tarEnd() { return std::string(1024, '\0'); }

// Walks the regular members of a tar made by the helpers above.
template <class F>
void tarReaderForFixture(const std::string& tar, F each) {
    std::size_t pos = 0;
    while (pos + 512 <= tar.size() && tar[pos] != '\0') {
        std::string name = tar.substr(pos, 100).c_str();
        std::size_t size = std::stoull(tar.substr(pos + 124, 12), nullptr, 8);
        each(name, tar.substr(pos + 512, size));
        pos += 512 + (size + 511) / 512 * 512;
    }
}

struct LibFile {
    std::string name;
    std::string content;
    std::uint32_t mode = 0644;
};

// A manifest with blobs it owns. Build with makePayload; adjust fields of
// `m` afterwards to describe a broken build.
struct TestPayload {
    std::string nodeGz, bundleGz, libsGz;
    std::string node, bundle, libsTar;
    BuildManifest m;
};

inline std::unique_ptr<TestPayload> makePayload(std::string node, std::string bundle,
                                                std::vector<LibFile> libs = {},
                                                std::optional<std::string> rawTar = std::nullopt) {
    auto p = std::make_unique<TestPayload>();
    p->node = std::move(node);
    p->bundle = std::move(bundle);
    if (rawTar) {
        p->libsTar = *rawTar;
    } else {
        for (const LibFile& f : libs) p->libsTar += tarFile(f.name, f.content);
        p->libsTar += tarEnd();
    }
    p->nodeGz = gzipString(p->node);
    p->bundleGz = gzipString(p->bundle);
    p->libsGz = gzipString(p->libsTar);
    auto span = [](const std::string& s) { return std::as_bytes(std::span(s.data(), s.size())); };
    BuildManifest& m = p->m;
    m.runtimeCompressed = span(p->nodeGz);
    m.bundleCompressed = span(p->bundleGz);
    m.librariesCompressed = span(p->libsGz);
    m.expectedRuntimeCompressedChecksum = sha256Hex(p->nodeGz);
    m.expectedBundleCompressedChecksum = sha256Hex(p->bundleGz);
    m.expectedLibrariesCompressedChecksum = sha256Hex(p->libsGz);
    m.expectedRuntimeChecksum = sha256Hex(p->node);
    m.expectedBundleChecksum = sha256Hex(p->bundle);
    m.expectedLibrariesChecksum = sha256Hex(p->libsTar);
    m.expectedRuntimeSize = static_cast<std::int64_t>(p->node.size());
    m.expectedBundleSize = static_cast<std::int64_t>(p->bundle.size());
    m.expectedLibrariesSize = static_cast<std::int64_t>(p->libsTar.size());
    for (const LibFile& f : libs) {
        m.expectedLibraryFiles.push_back({f.name, static_cast<std::int64_t>(f.content.size()), sha256Hex(f.content), f.mode});
    }
    m.targetOs = windowsTarget() ? "windows" : "linux";
    m.targetArch = "amd64";
    m.runtimeFileName = windowsTarget() ? "node.exe" : "node";
    return p;
}

// One file of an app tree: its path ('/'-separated) and content.
struct TreeFile {
    std::string path;
    std::string content;
    std::uint32_t mode = 0644;
};

// The archive of an app tree as the format has it: each file a ustar member
// in the given order (a PAX path record where the path does not fit the
// name field), then the end blocks.
inline std::string treeTar(const std::vector<TreeFile>& files) {
    std::string tar;
    for (const TreeFile& f : files) {
        if (f.path.size() > 100) {
            tar += tarPart({.name = "PaxHeader", .type = 'x'}, paxRecord("path", f.path));
            tar += tarPart({.name = f.path.substr(0, 100)}, f.content);
        } else {
            tar += tarFile(f.path, f.content);
        }
    }
    return tar + tarEnd();
}

// makePayload with an app tree in place of the bundle: the bundle blob is
// the gzip of `*rawTar` when given, or of treeTar(files), and the app table lists
// `files` in their order.
inline std::unique_ptr<TestPayload> makeTreePayload(std::string node, const std::vector<TreeFile>& files,
                                                    std::string entry,
                                                    const std::string* rawTar = nullptr) {
    // No libraries: their archive is the end blocks alone, as makePayload
    // writes it for an empty list.
    auto p = makePayload(std::move(node), rawTar != nullptr ? *rawTar : treeTar(files), {},
                         std::optional<std::string>(tarEnd()));
    BuildManifest& m = p->m;
    m.appTree = true;
    m.appEntry = std::move(entry);
    for (const TreeFile& f : files) {
        m.expectedAppFiles.push_back(
            {f.path, static_cast<std::int64_t>(f.content.size()), sha256Hex(f.content), f.mode});
    }
    return p;
}

// The SHA-256 digests of each `pieceSize` bytes of `s`, none when `s` is
// one piece or less: the pieces a payload carries for it.
inline std::vector<Sha256Digest> pieceDigests(std::string_view s, std::uint64_t pieceSize) {
    PieceHasher h(pieceSize);
    h.update(std::as_bytes(std::span(s.data(), s.size())));
    (void)h.hexDigest();
    return h.finishPieces();
}

// Gives the manifest of `p` the pieces a payload with this pieceSize
// carries: of the blobs as stored, the runtime, the bundle (or the tree's
// archive), the library archive and each library file.
inline void addPieces(TestPayload& p, std::uint64_t pieceSize, const std::vector<std::string>& libContents = {}) {
    BuildManifest& m = p.m;
    m.pieceSize = pieceSize;
    m.runtimeCompressedPieces = pieceDigests(p.nodeGz, pieceSize);
    m.bundleCompressedPieces = pieceDigests(p.bundleGz, pieceSize);
    m.librariesCompressedPieces = pieceDigests(p.libsGz, pieceSize);
    m.expectedRuntimePieces = pieceDigests(p.node, pieceSize);
    m.expectedBundlePieces = pieceDigests(p.bundle, pieceSize);
    m.expectedLibrariesPieces = pieceDigests(p.libsTar, pieceSize);
    for (std::size_t k = 0; k < m.expectedLibraryFiles.size() && k < libContents.size(); ++k) {
        m.expectedLibraryFiles[k].pieces = pieceDigests(libContents[k], pieceSize);
        m.expectedLibraryFiles[k].pieceSize = pieceSize;
    }
}

inline std::string message(const Status& s) { return s ? std::string("<ok>") : s.error().message(); }
template <class T>
std::string message(const Result<T>& r) {
    return r ? std::string("<ok>") : r.error().message();
}

inline bool exists(const std::string& path) { return lstatPath(path).has_value(); }

inline std::vector<std::string> names(const std::string& dir) {
    auto list = listDir(dir);
    EXPECT_TRUE(list) << message(list);
    return list ? *list : std::vector<std::string>{};
}

}  // namespace wexil::test
