// The floors a launch is measured against, each in seconds on one line:
//   floors sha256 FILE...   SHA-256 (OpenSSL on Linux) of each file in turn,
//                           read through a 64 KiB buffer, as one figure
//   floors inflate FILE     zlib inflation of a gzip file held in memory,
//                           output discarded
//   floors sha256-split FILE...  the same bytes split evenly over one thread
//                           per usable core, each hashing one contiguous
//                           share of the files' bytes taken end to end
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "unpack/gzip.h"
#include "platform/crypto.h"
#include "platform/fs.h"
#include "platform/thread.h"

namespace {

bool readAll(const char* path, std::vector<std::byte>& out) {
    auto f = wexil::openForReading(path);
    if (!f) return false;
    auto info = f->stat();
    if (!info) return false;
    out.resize(static_cast<std::size_t>(info->size));
    std::size_t at = 0;
    while (at < out.size()) {
        auto n = f->read(std::span(out).subspan(at));
        if (!n || *n == 0) return false;
        at += *n;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: floors sha256|inflate FILE...\n");
        return 2;
    }
    std::string what = argv[1];
    auto start = std::chrono::steady_clock::now();
    if (what == "sha256") {
        auto buffer = std::make_unique<std::byte[]>(64 * 1024);
        for (int i = 2; i < argc; ++i) {
            auto f = wexil::openForReading(argv[i]);
            if (!f) return 1;
            wexil::Sha256Hasher h;
            for (;;) {
                auto n = f->read(std::span(buffer.get(), 64 * 1024));
                if (!n) return 1;
                if (*n == 0) break;
                h.update(std::span(buffer.get(), *n));
            }
            (void)h.hexDigest();
        }
    } else if (what == "sha256-split") {
        // Each file's size first, then every share: [begin, end) of the
        // bytes of all files taken end to end.
        std::vector<std::int64_t> sizes;
        std::int64_t total = 0;
        for (int i = 2; i < argc; ++i) {
            auto f = wexil::openForReading(argv[i]);
            auto info = f ? f->stat() : wexil::Result<wexil::FileInfo>(std::unexpected(wexil::Error("open")));
            if (!info) return 1;
            sizes.push_back(info->size);
            total += info->size;
        }
        const std::size_t threads = wexil::usableCores();
        const std::int64_t share = (total + static_cast<std::int64_t>(threads) - 1) / static_cast<std::int64_t>(threads);
        start = std::chrono::steady_clock::now();
        const bool good = wexil::forEachParallel(threads, threads, [&](std::size_t k) {
            std::int64_t begin = static_cast<std::int64_t>(k) * share;
            const std::int64_t end = std::min(total, begin + share);
            auto buffer = std::make_unique<std::byte[]>(64 * 1024);
            std::int64_t fileStart = 0;
            for (std::size_t i = 0; i < sizes.size() && begin < end; fileStart += sizes[i], ++i) {
                if (begin >= fileStart + sizes[i]) continue;
                auto f = wexil::openForReading(argv[i + 2]);
                if (!f) return false;
                wexil::Sha256Hasher h;
                while (begin < end && begin < fileStart + sizes[i]) {
                    const auto room = std::min<std::int64_t>({64 * 1024, end - begin, fileStart + sizes[i] - begin});
                    auto n = f->readAt(begin - fileStart, std::span(buffer.get(), static_cast<std::size_t>(room)));
                    if (!n || *n == 0) return false;
                    h.update(std::span(buffer.get(), *n));
                    begin += static_cast<std::int64_t>(*n);
                }
                (void)h.finish();
            }
            return true;
        });
        if (!good) return 1;
    } else if (what == "inflate") {
        // The blob is in memory first, as the launcher has it mapped.
        std::vector<std::byte> blob;
        if (!readAll(argv[2], blob)) return 1;
        start = std::chrono::steady_clock::now();
        auto reader = wexil::GzipReader::open(blob);
        if (!reader) return 1;
        auto buffer = std::make_unique<std::byte[]>(64 * 1024);
        for (;;) {
            auto n = reader->read(std::span(buffer.get(), 64 * 1024));
            if (!n) return 1;
            if (*n == 0) break;
        }
    } else {
        return 2;
    }
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.6f\n", took.count());
    return 0;
}
