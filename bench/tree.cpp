// An app tree's cache entry on generated trees shaped like an installed
// node_modules (node_modules_tree.h) of 200, 2,000 and 20,000 files, on the
// cores this process may use (run it under taskset -c 0,1 to pin two).
// For each tree, medians of several runs:
//   warm      the verification of the built entry on every use
//             (verifyTreeEntry: every folder listed without following
//             links, every file opened without following links, fstat'd
//             and hashed, one hand per core, the largest first)
//   floor     the least that check can do: every folder listed, every file
//             opened, fstat'd and hashed by the platform's SHA-256
//             (OpenSSL on Linux) from one counter on as many threads, the
//             largest first
//   ratio     warm / floor, and warm's cost per file
//   cold      the build of the entry from the gzip blob: inflating, writing
//             and hashing every file, one flush of them all, modes,
//             read-only, rename, and the verification after it
//   floor     inflating the archive into memory, writing its files and
//             flushing them once (flushWrittenFiles)
//   ratio     cold / floor
// Run it on the disk the cache lives on, not a tmpfs: the flush is most
// of a cold build.
//
//   bench_tree [WORK_DIR [COUNT...]]   (default: a folder under the system's
//                                       temp dir; 200 2000 20000)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <zlib.h>

#include "node_modules_tree.h"
#include "cache/internal.h"
#include "platform/crypto.h"
#include "platform/fs.h"
#include "platform/safe_open.h"
#include "platform/thread.h"
#include "unpack/gzip.h"

namespace {

using wexil::ExpectedFile;

std::string hexOf(const std::string& s) { return wexil::sha256Sum(std::as_bytes(std::span(s.data(), s.size()))); }

std::string ustarHeader(const std::string& name, std::size_t size) {
    std::string h(512, '\0');
    // Paths up to 100 bytes fit the name; longer ones use the prefix field.
    std::string prefix, rest = name;
    if (name.size() > 100) {
        const std::size_t cut = name.rfind('/', 155);
        prefix = name.substr(0, cut);
        rest = name.substr(cut + 1);
    }
    h.replace(0, rest.size(), rest);
    h.replace(345, prefix.size(), prefix);
    auto octal = [](std::uint64_t v, int width) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%0*llo", width - 1, static_cast<unsigned long long>(v));
        return std::string(buf);
    };
    h.replace(100, 7, octal(0644, 8));
    h.replace(108, 7, octal(0, 8));
    h.replace(116, 7, octal(0, 8));
    h.replace(124, 11, octal(size, 12));
    h.replace(136, 11, octal(0, 12));
    h[156] = '0';
    h.replace(257, 6, std::string("ustar\0", 6));
    h.replace(263, 2, "00");
    h.replace(148, 8, 8, ' ');
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%06o", sum);
    h.replace(148, 7, std::string(buf, 6) + '\0');
    return h;
}

std::string gzipOf(const std::string& data) {
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The warm floor: every folder listed, then every file opened, stat'd and
// hashed, from one counter on one thread per usable core, the largest first.
bool warmFloor(const std::string& dir, const std::vector<std::string>& folders, const std::vector<ExpectedFile>& rows,
               const std::vector<std::size_t>& order) {
    for (const std::string& folder : folders) {
        if (!wexil::listDir(folder.empty() ? dir : wexil::joinPath({dir, folder}))) return false;
    }
    return wexil::forEachParallel(rows.size(), wexil::usableCores(), [&](std::size_t taken) {
        const ExpectedFile& row = rows[order[taken]];
        auto f = wexil::openRegularFile(wexil::joinPath({dir, row.name}));
        if (!f || !f->stat()) return false;
        std::vector<std::byte> buffer(64 * 1024);
        wexil::Sha256Hasher h;
        for (;;) {
            auto n = f->read(buffer);
            if (!n) return false;
            if (*n == 0) break;
            h.update(std::span(buffer.data(), *n));
        }
        return h.hexDigest() == row.checksum;
    });
}

// The cold floor: the archive inflated into memory, its files written into
// `dir` (folders made as needed) and flushed once.
bool coldFloor(const std::string& dir, const std::string& gz, const std::vector<bench::TreeFile>& files) {
    auto reader = wexil::GzipReader::open(std::as_bytes(std::span(gz.data(), gz.size())));
    if (!reader) return false;
    std::string tar;
    std::vector<std::byte> buf(256 * 1024);
    for (;;) {
        auto n = reader->read(buf);
        if (!n) return false;
        if (*n == 0) break;
        tar.append(reinterpret_cast<const char*>(buf.data()), *n);
    }
    std::set<std::string> made;
    std::vector<std::string> paths;
    std::size_t at = 0;
    for (const bench::TreeFile& f : files) {
        at += 512;  // the member's header; the content follows it
        for (std::size_t slash = f.path.find('/'); slash != std::string::npos; slash = f.path.find('/', slash + 1)) {
            if (made.insert(f.path.substr(0, slash)).second &&
                !wexil::makeDir(wexil::joinPath({dir, f.path.substr(0, slash)}), 0700)) {
                return false;
            }
        }
        paths.push_back(wexil::joinPath({dir, f.path}));
        auto out = wexil::createExclusive(paths.back(), 0700);
        if (!out || !out->writeAll(std::as_bytes(std::span(tar.data() + at, f.content.size()))) || !out->close()) {
            return false;
        }
        at += (f.content.size() + 511) / 512 * 512;
    }
    return wexil::flushWrittenFiles(dir, paths).has_value();
}

int runTree(const std::string& work, std::size_t count) {
    const std::vector<bench::TreeFile> files = bench::nodeModulesTree(count);
    std::string tar;
    wexil::BuildManifest m;
    m.pieceSize = 1 << 20;
    std::size_t total = 0;
    for (const bench::TreeFile& f : files) {
        tar += ustarHeader(f.path, f.content.size()) + f.content;
        tar.append((512 - f.content.size() % 512) % 512, '\0');
        wexil::PieceHasher pieces(m.pieceSize);
        pieces.update(std::as_bytes(std::span(f.content.data(), f.content.size())));
        std::string digest = pieces.hexDigest();
        m.expectedAppFiles.push_back({f.path, static_cast<std::int64_t>(f.content.size()), digest, 0644,
                                      pieces.finishPieces(), m.pieceSize});
        total += f.content.size();
    }
    tar.append(1024, '\0');
    const std::string gz = gzipOf(tar);
    m.appTree = true;
    m.appEntry = "dist/cli.js";
    m.bundleCompressed = std::as_bytes(std::span(gz.data(), gz.size()));
    m.expectedBundleChecksum = hexOf(tar);
    m.expectedBundleSize = static_cast<std::int64_t>(tar.size());
    m.targetOs = wexil::pathSeparator == '\\' ? "windows" : "linux";
    m.targetArch = "amd64";
    auto layout = wexil::layOutAppTree(m.expectedAppFiles, false, [](std::size_t k) { return std::to_string(k); });
    if (!layout) {
        std::fprintf(stderr, "layout: %s\n", layout.error().message().c_str());
        return 1;
    }
    std::vector<std::string> folders;
    for (const auto& [folder, names] : layout->folders) folders.push_back(folder);
    std::vector<std::size_t> order(m.expectedAppFiles.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return m.expectedAppFiles[a].size > m.expectedAppFiles[b].size;
    });

    const std::string key = wexil::bundleKey(m);
    const int coldRuns = std::getenv("WEXIL_BENCH_COLD_RUNS") != nullptr ? std::atoi(std::getenv("WEXIL_BENCH_COLD_RUNS")) : count >= 20000 ? 5 : 7;
    std::vector<double> cold, coldFloors;
    std::string entry;
    for (int run = 0; run < coldRuns; ++run) {
        entry = wexil::joinPath({work, key + ".recovered-00000000000000" + (run < 10 ? "0" : "") + std::to_string(run)});
        auto start = std::chrono::steady_clock::now();
        auto built = wexil::buildBundle(work, key, entry, m);
        cold.push_back(seconds(start));
        if (!built) {
            std::fprintf(stderr, "build: %s\n", built.error().message().c_str());
            return 1;
        }
        const std::string floorDir = wexil::joinPath({work, "floor-" + std::to_string(run)});
        if (!wexil::makeDir(floorDir, 0700)) return 1;
        start = std::chrono::steady_clock::now();
        if (!coldFloor(floorDir, gz, files)) {
            std::fprintf(stderr, "cold floor failed\n");
            return 1;
        }
        coldFloors.push_back(seconds(start));
        (void)wexil::removeAll(floorDir);
        if (run + 1 < coldRuns) (void)wexil::removeAll(entry);
    }

    std::vector<double> warm, floor;
    for (int run = 0; run < 15; ++run) {
        auto start = std::chrono::steady_clock::now();
        auto verified = wexil::verifyTreeEntry(entry, m);
        warm.push_back(seconds(start));
        if (!verified) {
            std::fprintf(stderr, "verify: %s\n", verified.error().message().c_str());
            return 1;
        }
        start = std::chrono::steady_clock::now();
        if (!warmFloor(entry, folders, m.expectedAppFiles, order)) {
            std::fprintf(stderr, "floor: a file could not be hashed or differs\n");
            return 1;
        }
        floor.push_back(seconds(start));
    }
    // Two parts of the warm check measured alone: laying the table out as
    // folders, and listing every folder.
    std::vector<double> layouts, listings;
    for (int run = 0; run < 15; ++run) {
        auto start = std::chrono::steady_clock::now();
        auto again = wexil::layOutAppTree(m.expectedAppFiles, false, [](std::size_t k) { return std::to_string(k); });
        layouts.push_back(seconds(start));
        start = std::chrono::steady_clock::now();
        wexil::FolderWalk walk(entry);
        for (const auto& [folder, names] : again->folders) {
            if (!wexil::verifyEntryNames(walk, entry, folder, names)) return 1;
        }
        listings.push_back(seconds(start));
    }
    const double w = median(warm), f = median(floor), c = median(cold), cf = median(coldFloors);
    std::printf("  (of the warm check, alone: the table's layout %.1f ms, every folder's listing %.1f ms)\n",
                median(layouts) * 1e3, median(listings) * 1e3);
    std::printf("%6zu files, %7.1f MB in %5zu folders (gzip %.1f MB), %zu cores: warm %7.1f ms = %.2f x floor "
                "%7.1f ms, %.1f us/file; cold %7.0f ms = %.2f x floor %7.0f ms\n",
                files.size(), static_cast<double>(total) / 1e6, folders.size(), static_cast<double>(gz.size()) / 1e6,
                wexil::usableCores(), w * 1e3, w / f, f * 1e3, w * 1e6 / static_cast<double>(files.size()), c * 1e3,
                c / cf, cf * 1e3);
    (void)wexil::removeAll(entry);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string work;
    if (argc > 1) {
        work = argv[1];
    } else {
        const char* tmp = std::getenv("TMPDIR");
        work = wexil::joinPath({tmp != nullptr ? tmp : "/tmp", "wexil-bench-tree"});
    }
    std::vector<std::size_t> counts;
    for (int k = 2; k < argc; ++k) counts.push_back(static_cast<std::size_t>(std::strtoull(argv[k], nullptr, 10)));
    if (counts.empty()) counts = {200, 2000, 20000};
    (void)wexil::removeAll(work);
    if (!wexil::makeDirAll(work, 0700)) {
        std::fprintf(stderr, "cannot make %s\n", work.c_str());
        return 1;
    }
    for (std::size_t count : counts) {
        if (int r = runTree(work, count); r != 0) return r;
    }
    (void)wexil::removeAll(work);
    return 0;
}
