// The memory the cold build's inflate-write pipeline takes stays fixed,
// however far the inflater could run ahead of a slow writer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "support/cache_fixture.h"
#include "manifest/payload_format.h"
#include "unpack/inflate.h"
#include "platform/fs_seams.h"

namespace wexil {
namespace {

// The process's private (anonymous) resident memory in KiB, from /proc.
long rssAnonKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("RssAnon:")) return std::stol(line.substr(8));
    }
    return -1;
}

std::atomic<long> peakKiB{0};
std::atomic<bool> stalled{false};

// The writer, slowed once at its first write so that an inflater without a
// bound would fill memory with the whole stream; and the peak memory seen.
[[nodiscard]] Status watchTheWriter(const std::string&) {
    if (!stalled.exchange(true)) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    long now = rssAnonKiB();
    long seen = peakKiB.load();
    while (now > seen && !peakKiB.compare_exchange_weak(seen, now)) {
    }
    return ok();
}

TEST(PipelineMemory, StaysBoundedWhateverTheRuntimesSize) {
    ASSERT_GT(rssAnonKiB(), 0);
    // 128 MiB of zeros as 128 gzip members of 1 MiB each: a blob of about
    // 128 KiB that inflates at memory speed.
    const std::string member = test::gzipString(std::string(1 << 20, '\0'));
    std::string blob;
    for (int i = 0; i < 128; ++i) blob += member;

    test::TempDir tmp;
    long before = rssAnonKiB();
    stalled = false;
    peakKiB = before;
    beforeWriteHook = watchTheWriter;
    auto got = gunzipToFile(std::as_bytes(std::span(blob.data(), blob.size())), tmp.path(), "node", 0700,
                            std::int64_t{128} << 20, payloadMinPieceSize);
    beforeWriteHook = nullptr;
    ASSERT_TRUE(got) << test::message(got);
    EXPECT_EQ(got->size, 128 << 20);
    // A few MiB at most beyond what the process held before.
    EXPECT_LT(peakKiB.load() - before, 16 * 1024) << "before " << before << " KiB, peak " << peakKiB.load() << " KiB";
}

}  // namespace
}  // namespace wexil
