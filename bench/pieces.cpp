// bench_pieces [FILE]: the check of one large file through its pieces, on
// the cores this process may use (run it under taskset -c 0,1 / 0-3 /
// 0-7), for several piece sizes, against its floor: the same bytes read
// and hashed by OpenSSL split evenly over the same cores, one contiguous
// share each. Without FILE, a 125 MiB file of pseudo-random bytes (the
// size of the Node.js runtime) is written to the working directory first.
// Prints medians of 15 runs and their ratio to the floor; the file is in
// the page cache, as on a warm launch.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "cache/internal.h"
#include "platform/crypto.h"
#include "platform/thread.h"

using namespace wexil;

namespace {

constexpr int runs = 15;

template <class F>
double medianMs(F&& f) {
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
        auto start = std::chrono::steady_clock::now();
        f();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Every byte of the file read and hashed, one contiguous share per thread.
void floorHash(const std::string& path, std::int64_t size, std::size_t threads) {
    const std::int64_t share = (size + static_cast<std::int64_t>(threads) - 1) / static_cast<std::int64_t>(threads);
    forEachParallel(threads, threads, [&](std::size_t k) {
        auto file = openForReading(path);
        if (!file) return false;
        std::vector<std::byte> buf(256 * 1024);
        Sha256Hasher h;
        std::int64_t at = static_cast<std::int64_t>(k) * share;
        const std::int64_t end = std::min(size, at + share);
        while (at < end) {
            auto n = file->readAt(at, std::span(buf.data(), static_cast<std::size_t>(std::min<std::int64_t>(end - at, 256 * 1024))));
            if (!n || *n == 0) return false;
            h.update(std::span(buf.data(), *n));
            at += static_cast<std::int64_t>(*n);
        }
        (void)h.finish();
        return true;
    });
}

}  // namespace

int main(int argc, char** argv) {
    std::string path = argc > 1 ? argv[1] : "bench-pieces.bin";
    if (argc <= 1) {
        std::string data(125u << 20, '\0');
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
        auto out = createExclusive(path, 0600);
        if (!out) {
            (void)removeFile(path);
            out = createExclusive(path, 0600);
        }
        if (!out || !out->writeAll(std::as_bytes(std::span(data.data(), data.size()))) || !out->close()) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    auto file = openForReading(path);
    auto info = file ? file->stat() : Result<FileInfo>(std::unexpected(file.error()));
    if (!info) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
    }
    // The whole digest and, per piece size, the pieces, as a packer would
    // write them.
    std::vector<std::uint64_t> sizes = {256u << 10, 512u << 10, 1u << 20, 2u << 20, 4u << 20};
    std::vector<PieceHasher> hashers;
    for (std::uint64_t s : sizes) hashers.emplace_back(s);
    std::vector<std::byte> buf(1 << 20);
    for (std::int64_t at = 0;;) {
        auto n = file->readAt(at, buf);
        if (!n || *n == 0) break;
        for (PieceHasher& h : hashers) h.update(std::span(buf.data(), *n));
        at += static_cast<std::int64_t>(*n);
    }
    const std::size_t cores = usableCores();
    const double floor = medianMs([&] { floorHash(path, info->size, cores); });
    const double single = medianMs([&] { floorHash(path, info->size, 1); });
    std::printf("file %s, %.1f MiB, %zu usable cores\n", path.c_str(), static_cast<double>(info->size) / (1 << 20), cores);
    std::printf("floor (OpenSSL, %zu even shares): %.1f ms; one core: %.1f ms\n", cores, floor, single);
    for (std::size_t k = 0; k < sizes.size(); ++k) {
        ExpectedFile expected{"f", info->size, hashers[k].hexDigest(), 0600, hashers[k].finishPieces(), sizes[k]};
        bool good = true;
        const double t = medianMs([&] { good = good && verifyFile(path, expected).has_value(); });
        std::printf("piece %5llu KiB (%4zu pieces): %6.1f ms, %.2f x floor, %.2f x one core%s\n",
                    static_cast<unsigned long long>(sizes[k] >> 10), expected.pieces.size(), t, t / floor, t / single,
                    good ? "" : "  (CHECK FAILED)");
    }
    if (argc <= 1) (void)removeFile(path);
    return 0;
}
