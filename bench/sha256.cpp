// SHA-256 throughput of the platform hasher over a 64 MiB buffer.
#include <chrono>
#include <cstdio>
#include <vector>

#include "platform/crypto.h"

// Fills the buffer once, then times five hashes of the same bytes, each with a fresh hasher, and
// prints every run's rate before the best and the mean.
int main() {
    constexpr std::size_t size = 64u << 20;
    constexpr int repetitions = 5;
    std::vector<std::byte> buf(size);
    // Keeps bits 13 to 20 of the product, so i = 1 gives 187; writing every byte also happens
    // before any timing starts.
    for (std::size_t i = 0; i < size; ++i) buf[i] = static_cast<std::byte>((i * 2654435761u) >> 13);

    double best = 0;
    double total = 0;
    std::string digest;
    for (int r = 0; r < repetitions; ++r) {
        auto start = std::chrono::steady_clock::now();
        wexil::Sha256Hasher h;
        h.update(buf);
        // Finishing the digest counts towards the measured time.
        digest = h.hexDigest();
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        double mbps = static_cast<double>(size) / (1024.0 * 1024.0) / took.count();
        best = mbps > best ? mbps : best;
        total += mbps;
        std::printf("run %d: %.1f MB/s\n", r + 1, mbps);
    }
    // The mean averages the five rates, not the total bytes over the total time.
    std::printf("sha256 over %zu MiB: best %.1f MB/s, mean %.1f MB/s (digest %s)\n", size >> 20, best,
                total / repetitions, digest.c_str());
    return 0;
}
