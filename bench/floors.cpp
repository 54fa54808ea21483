// The floors a launch is measured against, each in seconds on one line:
//   floors sha256 FILE...   SHA-256 (OpenSSL on Linux) of each file in turn,
//                           read through a 64 KiB buffer, as one figure
//   floors inflate FILE     zlib inflation of a gzip file held in memory,
//                           output discarded
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "unpack/gzip.h"
#include "platform/crypto.h"
#include "platform/fs.h"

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
