// The runtime written while it is inflated on another thread: a failure on
// either side ends the build with the message it always had, the partial
// staging directory goes, and no thread is left waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "support/cache_fixture.h"
#include "platform/fs_seams.h"
#include "platform/thread.h"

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

[[nodiscard]] Status failAfterSomeWrites(const std::string&) {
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
    void TearDown() override {
        beforeWriteHook = nullptr;
        refuseThreadStart = nullptr;
    }
    [[nodiscard]] Result<CachedEntry> build() {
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

// Without any thread to be had (a process limit), the runtime is still
// written, on this thread alone. The build runs on a thread of the test's
// own, so that a build that waits forever fails the test instead of hanging
// the suite; everything it touches is shared with that thread, which is left
// behind if it never ends.
TEST_F(PipelineTest, NoThreadForTheInflaterStillBuilds) {
    refuseThreadStart = [] { return true; };
    struct Shared {
        std::shared_ptr<test::TestPayload> payload;
        std::string domain;
        std::promise<Result<CachedEntry>> done;
    };
    auto state = std::make_shared<Shared>(Shared{std::move(payload), domain, {}});
    auto outcome = state->done.get_future();
    std::thread([state] {
        std::string key = runtimeKey(state->payload->m);
        state->done.set_value(buildRuntime(state->domain, key, joinPath({state->domain, key}), state->payload->m));
    }).detach();
    ASSERT_EQ(outcome.wait_for(std::chrono::minutes(2)), std::future_status::ready)
        << "the build still waits for an inflater that never got a thread";
    auto got = outcome.get();
    ASSERT_TRUE(got) << message(got);
    std::string key = runtimeKey(state->payload->m);
    EXPECT_EQ(got->file, joinPath({domain, key, state->payload->m.runtimeFileName}));
    EXPECT_EQ(test::readFile(got->file), state->payload->node);
}

}  // namespace
}  // namespace wexil
