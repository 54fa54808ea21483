// The app tree's cache entry on a real-shaped tree: about 200 files and
// 35 MB of deterministic pseudo-random data of mixed sizes (many small
// JavaScript-like text files, a few large ones, some incompressible
// binaries), in folders up to four deep. Prints, each a median of several
// runs:
//   warm      the verification of the built entry on every use
//             (verifyTreeEntry: listings, no-follow opens, SHA-256 on two
//             threads)
//             and the files' part of it alone (verifyFiles)
//   floor     opening the same files and hashing the same bytes with the
//             platform's SHA-256 (OpenSSL on Linux), the files shared by
//             two threads the same way
//   ratio     warm / floor
//   cold      the build of the entry from the gzip blob (inflate on one
//             thread, write and hash on another, every file flushed), its
//             rename and the verification after it
//
//   bench_tree [WORK_DIR]   (default: a folder under the system's temp dir)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

#include "cache/internal.h"
#include "platform/crypto.h"
#include "platform/fs.h"
#include "platform/thread.h"

namespace {

using wexil::ExpectedFile;

struct Random {
    std::uint64_t state;
    std::uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

std::string hexOf(const std::string& s) {
    return wexil::sha256Sum(std::as_bytes(std::span(s.data(), s.size())));
}

struct TreeFile {
    std::string path;
    std::string content;
};

std::vector<TreeFile> makeTree() {
    Random r{0x9e3779b97f4a7c15ull};
    static const char* words[] = {"const", "function", "return", "require", "module", "exports", "this",
                                  "value", "if", "else", "for", "await", "async", "=>", "{", "}", "(", ")",
                                  ";", "null", "undefined", "object", "string", "length", "push", "map"};
    auto text = [&](std::size_t size) {
        std::string s;
        s.reserve(size + 16);
        while (s.size() < size) {
            s += words[r.below(std::size(words))];
            s += r.below(8) == 0 ? '\n' : ' ';
        }
        s.resize(size);
        return s;
    };
    auto binary = [&](std::size_t size) {
        std::string s(size, '\0');
        for (std::size_t i = 0; i < size; i += 8) {
            std::uint64_t v = r.next();
            for (std::size_t k = 0; k < 8 && i + k < size; ++k) s[i + k] = static_cast<char>(v >> (8 * k));
        }
        return s;
    };
    std::vector<TreeFile> files;
    files.push_back({"dist/cli.js", text(200000)});
    for (int pkg = 0; pkg < 24; ++pkg) {
        const std::string dir = "node_modules/pkg" + std::to_string(pkg);
        files.push_back({dir + "/package.json", text(600 + r.below(1500))});
        const int count = 4 + static_cast<int>(r.below(6));
        for (int k = 0; k < count; ++k) {
            std::string sub = k % 3 == 0 ? "/lib/" : k % 3 == 1 ? "/lib/internal/" : "/dist/esm/";
            // Mostly small, some up to 600 kB.
            std::size_t size = r.below(10) < 8 ? 500 + r.below(20000) : 50000 + r.below(550000);
            files.push_back({dir + sub + "f" + std::to_string(k) + ".js", text(size)});
        }
    }
    // A few large ones: two bundled libraries and incompressible binaries.
    files.push_back({"node_modules/big/dist/index.js", text(6000000)});
    files.push_back({"node_modules/big/dist/index.mjs", text(5000000)});
    files.push_back({"node_modules/native/build/Release/addon.node", binary(4000000)});
    files.push_back({"node_modules/wasm/pkg/module.wasm", binary(6000000)});
    std::size_t total = 0;
    for (const TreeFile& f : files) total += f.content.size();
    // Small files until the total is about 35 MB and the count about 200.
    for (int k = 0; files.size() < 200; ++k) {
        files.push_back({"assets/" + std::to_string(k % 7) + "/a" + std::to_string(k) + ".json", text(2000)});
        total += 2000;
    }
    if (total < 35000000) files.push_back({"assets/data.bin", binary(35000000 - total)});
    return files;
}

std::string ustarHeader(const std::string& name, std::size_t size) {
    std::string h(512, '\0');
    h.replace(0, name.size(), name);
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

// The floor: the same files opened and hashed through the same buffer
// size, shared by two threads from one counter, the largest first.
bool hashFloor(const std::string& dir, const std::vector<ExpectedFile>& rows) {
    std::vector<std::size_t> order(rows.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return rows[a].size > rows[b].size; });
    std::atomic<std::size_t> next{0};
    std::atomic<bool> bad{false};
    auto hand = [&] {
        auto buffer = std::make_unique_for_overwrite<std::byte[]>(64 * 1024);
        for (;;) {
            std::size_t taken = next.fetch_add(1);
            if (taken >= rows.size()) return;
            const std::size_t k = order[taken];
            auto f = wexil::openForReading(wexil::joinPath({dir, rows[k].name}));
            if (!f) {
                bad = true;
                return;
            }
            wexil::Sha256Hasher h;
            for (;;) {
                auto n = f->read(std::span(buffer.get(), 64 * 1024));
                if (!n) {
                    bad = true;
                    return;
                }
                if (*n == 0) break;
                h.update(std::span(buffer.get(), *n));
            }
            if (h.hexDigest() != rows[k].checksum) bad = true;
        }
    };
    {
        wexil::Worker other(hand);
        hand();
    }
    return !bad;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<TreeFile> files = makeTree();
    std::string tar;
    wexil::BuildManifest m;
    for (const TreeFile& f : files) {
        tar += ustarHeader(f.path, f.content.size()) + f.content;
        tar.append((512 - f.content.size() % 512) % 512, '\0');
        m.expectedAppFiles.push_back({f.path, static_cast<std::int64_t>(f.content.size()), hexOf(f.content), 0644});
    }
    tar.append(1024, '\0');
    const std::string gz = gzipOf(tar);
    m.appTree = true;
    m.appEntry = files.front().path;
    m.bundleCompressed = std::as_bytes(std::span(gz.data(), gz.size()));
    m.expectedBundleChecksum = hexOf(tar);
    m.expectedBundleSize = static_cast<std::int64_t>(tar.size());
    m.targetOs = wexil::pathSeparator == '\\' ? "windows" : "linux";
    m.targetArch = "amd64";

    std::string work;
    if (argc > 1) {
        work = argv[1];
    } else {
        const char* tmp = std::getenv("TMPDIR");
        work = wexil::joinPath({tmp != nullptr ? tmp : "/tmp", "wexil-bench-tree"});
    }
    (void)wexil::removeAll(work);
    if (!wexil::makeDirAll(work, 0700)) {
        std::fprintf(stderr, "cannot make %s\n", work.c_str());
        return 1;
    }
    const std::string key = wexil::bundleKey(m);
    std::size_t total = 0;
    for (const TreeFile& f : files) total += f.content.size();
    std::printf("tree: %zu files, %zu bytes (archive %zu, gzip %zu)\n", files.size(), total, tar.size(), gz.size());

    std::vector<double> cold;
    std::string entry;
    for (int run = 0; run < 3; ++run) {
        entry = wexil::joinPath({work, key + ".recovered-000000000000000" + std::to_string(run)});
        auto start = std::chrono::steady_clock::now();
        auto built = wexil::buildBundle(work, key, entry, m);
        cold.push_back(seconds(start));
        if (!built) {
            std::fprintf(stderr, "build: %s\n", built.error().message().c_str());
            return 1;
        }
    }

    std::vector<double> warm, floor, filesOnly;
    for (int run = 0; run < 11; ++run) {
        auto start = std::chrono::steady_clock::now();
        auto verified = wexil::verifyTreeEntry(entry, m);
        warm.push_back(seconds(start));
        if (!verified) {
            std::fprintf(stderr, "verify: %s\n", verified.error().message().c_str());
            return 1;
        }
        start = std::chrono::steady_clock::now();
        if (!wexil::verifyFiles(entry, m.expectedAppFiles)) return 1;
        filesOnly.push_back(seconds(start));
        start = std::chrono::steady_clock::now();
        if (!hashFloor(entry, m.expectedAppFiles)) {
            std::fprintf(stderr, "floor: a file could not be hashed or differs\n");
            return 1;
        }
        floor.push_back(seconds(start));
    }
    const double w = median(warm), f = median(floor);
    std::printf("warm   %.4f s (its files alone %.4f s)\nfloor  %.4f s\nratio  %.2f\ncold   %.4f s\n", w,
                median(filesOnly), f, w / f, median(cold));
    (void)wexil::removeAll(work);
    return 0;
}
