// The runtime written while it is inflated on another thread: a failure on
// either side ends the build with the message it always had, the partial
// staging directory goes, and no thread is left waiting.
#include <gtest/gtest.h>

#include <atomic>

#include "support/cache_fixture.h"
#include "platform/fs_seams.h"

namespace wexil {
namespace {

using test::message;

// A runtime several times larger than the buffers between the threads, of
// bytes that do not compress away, so both sides are mid-stream when one
// fails.
std::string largeRuntime() {
    std::string content(3 << 20, '\0');
    std::uint32_t x = 12345;
    for (char& c : content) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return content;
}

std::atomic<int> writesLeft{0};

Status failAfterSomeWrites(const std::string&) {
    if (writesLeft.fetch_sub(1) <= 0) return std::unexpected(Error("no space left on the test's disk"));
    return ok();
}

class PipelineTest : public ::testing::Test {
public:
    void SetUp() override {
        payload = test::makePayload(largeRuntime(), "the bundle");
        domain = tmp / "runtime-v1";
        ASSERT_TRUE(makeDir(domain, 0700));
    }
    void TearDown() override { beforeWriteHook = nullptr; }
    Result<CachedEntry> build() {
        std::string key = runtimeKey(payload->m);
        return buildRuntime(domain, key, joinPath({domain, key}), payload->m);
    }

    test::TempDir tmp;
    std::unique_ptr<test::TestPayload> payload;
    std::string domain;
};

TEST_F(PipelineTest, WriterFailureIsTheWriteError) {
    writesLeft = 5;
    beforeWriteHook = failAfterSomeWrites;
    auto got = build();
    beforeWriteHook = nullptr;
    ASSERT_FALSE(got);
    // The staging directory is gone with the partial file; its name was
    // random, so the message is matched around it.
    const std::string prefix = "failed to write node runtime: write " + domain + pathSeparator + runtimeKey(payload->m) + ".staging-";
    const std::string suffix = std::string(1, pathSeparator) + payload->m.runtimeFileName + ": no space left on the test's disk";
    EXPECT_TRUE(message(got).starts_with(prefix) && message(got).ends_with(suffix)) << message(got);
    EXPECT_TRUE(test::names(domain).empty()) << ::testing::PrintToString(test::names(domain));
}

TEST_F(PipelineTest, InflaterFailureIsTheDecompressorsError) {
    struct Damage {
        const char* what;
        std::size_t fromEnd;  // the byte changed, counted from the end
        const char* message;
    };
    constexpr Damage damages[] = {
        {"CRC-32", 8, "failed to write node runtime: gzip: incorrect data check"},
        {"length", 4, "failed to write node runtime: gzip: incorrect length check"},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        std::string blob = payload->nodeGz;
        blob[blob.size() - d.fromEnd] ^= 0x10;
        payload->m.runtimeCompressed = std::as_bytes(std::span(blob.data(), blob.size()));
        auto got = build();
        EXPECT_EQ(message(got), d.message);
        EXPECT_TRUE(test::names(domain).empty()) << ::testing::PrintToString(test::names(domain));
    }
    // A truncated stream: the inflater runs out of input mid-member.
    std::string cut = payload->nodeGz.substr(0, payload->nodeGz.size() / 2);
    payload->m.runtimeCompressed = std::as_bytes(std::span(cut.data(), cut.size()));
    EXPECT_EQ(message(build()), "failed to write node runtime: gzip: truncated stream");
    EXPECT_TRUE(test::names(domain).empty());
}

}  // namespace
}  // namespace wexil
