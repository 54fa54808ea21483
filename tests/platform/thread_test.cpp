#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/thread.h"

namespace wexil {
namespace {

// Every index is taken exactly once whatever the threads, also when the
// system refuses every thread; a false stops the others taking more.
TEST(ForEachParallel, EachIndexOnceAndAFalseStops) {
    struct Row {
        const char* what;
        std::size_t count;
        std::size_t threads;
        bool refuseThreads;
    };
    const Row rows[] = {
        {"more indexes than threads", 1000, 8, false},
        {"more threads than indexes", 3, 16, false},
        {"one thread", 50, 1, false},
        {"no index", 0, 4, false},
        {"threads refused", 200, 8, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        if (r.refuseThreads) refuseThreadStart = [] { return true; };
        std::vector<std::atomic<int>> taken(r.count);
        std::mutex m;
        std::set<std::thread::id> threads;
        const bool all = forEachParallel(r.count, r.threads, [&](std::size_t k) {
            taken[k].fetch_add(1);
            std::lock_guard lock(m);
            threads.insert(std::this_thread::get_id());
            return true;
        });
        refuseThreadStart = nullptr;
        EXPECT_TRUE(all);
        for (std::size_t k = 0; k < r.count; ++k) EXPECT_EQ(taken[k].load(), 1) << k;
        EXPECT_LE(threads.size(), std::max<std::size_t>(r.threads, 1));
        if (r.refuseThreads || r.threads == 1) {
            EXPECT_LE(threads.size(), 1u);
        }
    }

    std::atomic<std::size_t> after{0};
    const bool all = forEachParallel(10000, 4, [&](std::size_t k) {
        if (k > 100) after.fetch_add(1);
        return k != 100;
    });
    EXPECT_FALSE(all);
    // The hands in flight may each finish one more.
    EXPECT_LT(after.load(), 10000u - 101u);
}

TEST(UsableCores, AtLeastOneAndAtMostTheMachines) {
    const std::size_t n = usableCores();
    EXPECT_GE(n, 1u);
    EXPECT_LE(n, std::max<std::size_t>(std::thread::hardware_concurrency(), 1));
}

}  // namespace
}  // namespace wexil
