// Fuzz target: the payload reader (readPayload in src/manifest/), over an
// exact-size copy of the input so that a read past its end is a sanitizer
// report.
//
// Properties, checked on every input (a violation aborts):
//   1. A refusal has a one-line reason of its own, with no cause wrapped
//      (it goes into the launcher's damaged-payload line).
//   2. An accepted payload is exactly the input's size as its header says,
//      version 2, flags 0 or 1, for this launcher's target, with a
//      pieceSize that is a power of two from 2^16 to 2^30.
//   3. Its blobs lie within the input, runtime, bundle and libraries in that
//      order after the table, each at a multiple of 16, the last ending the
//      input; the sizes are not negative.
//   4. Every digest is 64 lower-case hexadecimal characters; every library
//      name passes canonicalFileName and every mode is at most 0777; at most
//      65536 libraries and 1024 runtime options, none longer than 4096
//      bytes or holding a NUL.
//   5. Flags 1, and only they, give an app tree: 1 to 1048576 rows whose
//      paths each pass checkAppPath and together layOutAppTree (for this
//      target), digests lower-case hex, modes at most 0777, sizes not
//      negative, and the entry one of the paths. Flags 0 give no app table.
//   6. Every piece list (of each blob as stored and inflated, of each
//      library and app file) is empty or holds exactly ceil(size /
//      pieceSize) digests of a size above one piece, and each file's
//      pieceSize is the table's.
#include <cstring>
#include <vector>

#include "fuzz.h"
#include "manifest/app_paths.h"
#include "manifest/names.h"
#include "manifest/payload_format.h"
#include "platform/image.h"

using namespace wexil;
using wexil::fuzz::check;

namespace {

bool lowerHex(const std::string& s) {
    if (s.size() != 64) return false;
    for (char c : s) {
        if (std::string_view("0123456789abcdef").find(c) == std::string_view::npos) return false;
    }
    return true;
}

std::uint64_t le(const std::byte* p, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | std::to_integer<std::uint64_t>(p[i]);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::byte> input(size);
    if (size != 0) std::memcpy(input.data(), data, size);
    const std::span<const std::byte> bytes(input);

    auto m = readPayload(bytes, ownTarget());
    if (!m) {
        const std::string& reason = m.error().message();
        check(!reason.empty() && reason.find('\n') == std::string::npos, "a refusal is one line");
        check(m.error().cause() == nullptr, "a refusal wraps nothing");
        return 0;
    }

    check(size >= payloadHeaderSize && le(bytes.data() + 24, 8) == size, "totalSize is the input's size");
    const std::uint64_t flags = le(bytes.data() + 12, 4);
    check(le(bytes.data() + 8, 4) == 2 && flags <= 1, "version 2, flags 0 or 1");
    check(m->pieceSize >= payloadMinPieceSize && m->pieceSize <= payloadMaxPieceSize &&
              (m->pieceSize & (m->pieceSize - 1)) == 0,
          "pieceSize a power of two from 2^16 to 2^30");
    auto piecesFit = [&](const std::vector<Sha256Digest>& pieces, std::uint64_t n) {
        return pieces.empty() || (n > m->pieceSize && pieces.size() == (n + m->pieceSize - 1) / m->pieceSize);
    };
    check(piecesFit(m->runtimeCompressedPieces, m->runtimeCompressed.size()) &&
              piecesFit(m->bundleCompressedPieces, m->bundleCompressed.size()) &&
              piecesFit(m->librariesCompressedPieces, m->librariesCompressed.size()),
          "the blobs' pieces as stored fit their lengths");
    check(piecesFit(m->expectedRuntimePieces, static_cast<std::uint64_t>(m->expectedRuntimeSize)) &&
              piecesFit(m->expectedBundlePieces, static_cast<std::uint64_t>(m->expectedBundleSize)) &&
              piecesFit(m->expectedLibrariesPieces, static_cast<std::uint64_t>(m->expectedLibrariesSize)),
          "the blobs' inflated pieces fit their sizes");
    auto rowPiecesFit = [&](const ExpectedFile& f) {
        return f.pieceSize == m->pieceSize && piecesFit(f.pieces, static_cast<std::uint64_t>(f.size));
    };
    check(m->targetOs + "-" + m->targetArch == ownTarget(), "the launcher's own target");

    const std::uint64_t tableEnd = payloadHeaderSize + le(bytes.data() + 16, 8);
    const std::byte* at = bytes.data() + tableEnd;
    for (auto blob : {m->runtimeCompressed, m->bundleCompressed, m->librariesCompressed}) {
        check(blob.empty() || (blob.data() >= bytes.data() && blob.data() + blob.size() <= bytes.data() + size),
              "a blob lies within the input");
        const auto offset = static_cast<std::size_t>(blob.data() - bytes.data());
        check(blob.data() >= at && offset % 16 == 0 && offset - static_cast<std::size_t>(at - bytes.data()) < 16,
              "a blob is at the first multiple of 16 after the one before");
        at = blob.data() + blob.size();
    }
    check(at == bytes.data() + size, "the libraries end the payload");
    check(m->expectedRuntimeSize >= 0 && m->expectedBundleSize >= 0 && m->expectedLibrariesSize >= 0, "sizes >= 0");

    for (const std::string* d : {&m->expectedRuntimeCompressedChecksum, &m->expectedBundleCompressedChecksum,
                                 &m->expectedLibrariesCompressedChecksum, &m->expectedRuntimeChecksum,
                                 &m->expectedBundleChecksum, &m->expectedLibrariesChecksum}) {
        check(lowerHex(*d), "blob digests are lower-case hex");
    }
    check(m->expectedLibraryFiles.size() <= payloadMaxLibraries, "at most 65536 libraries");
    for (const ExpectedFile& f : m->expectedLibraryFiles) {
        check(canonicalFileName(f.name) && f.name.size() <= payloadMaxString, "library names are plain");
        check(lowerHex(f.checksum), "library digests are lower-case hex");
        check(f.mode <= 0777 && f.size >= 0, "modes are permission bits, sizes not negative");
        check(rowPiecesFit(f), "library pieces fit their sizes");
    }
    check(m->runtimeOptions.size() <= payloadMaxFlags, "at most 1024 runtime options");
    for (const std::string& f : m->runtimeOptions) {
        check(f.size() <= payloadMaxString && f.find('\0') == std::string::npos, "runtime options are short, no NUL");
    }

    check(m->appTree == (flags == 1), "flags 1, and only they, give an app tree");
    if (!m->appTree) {
        check(m->expectedAppFiles.empty() && m->appEntry.empty(), "no app table without the flag");
        return 0;
    }
    check(!m->expectedAppFiles.empty() && m->expectedAppFiles.size() <= payloadMaxAppFiles, "1 to 1048576 app files");
    const bool windows = m->targetOs == "windows";
    bool entryListed = false;
    for (const ExpectedFile& f : m->expectedAppFiles) {
        check(checkAppPath(f.name, windows).has_value(), "app paths follow the path rule");
        check(lowerHex(f.checksum), "app digests are lower-case hex");
        check(f.mode <= 0777 && f.size >= 0, "app modes are permission bits, sizes not negative");
        check(rowPiecesFit(f), "app file pieces fit their sizes");
        entryListed = entryListed || f.name == m->appEntry;
    }
    check(entryListed, "the entry is one of the paths");
    check(layOutAppTree(m->expectedAppFiles, windows, [](std::size_t k) { return std::to_string(k); }).has_value(),
          "the paths make one tree");
    return 0;
}
