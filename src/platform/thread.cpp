#include "platform/thread.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <system_error>
#include <vector>
#include <thread>

namespace wexil {

bool (*refuseThreadStart)() = nullptr;

struct Worker::state {
    std::thread thread;
    bool started = false;
};

Worker::Worker(std::function<void()> task, NoThread fallback) : state_(std::make_unique<state>()) {
    try {
        if (refuseThreadStart != nullptr && refuseThreadStart()) {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        state_->thread = std::thread(task);
        state_->started = true;
    } catch (const std::system_error&) {
        if (fallback == NoThread::runHere) task();
    }
}

Worker::~Worker() { join(); }

bool Worker::started() const { return state_->started; }

void Worker::join() {
    if (state_->thread.joinable()) state_->thread.join();
}

bool forEachParallel(std::size_t count, std::size_t threads, const std::function<bool(std::size_t)>& task) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    auto hand = [&] {
        while (!failed.load(std::memory_order_relaxed)) {
            const std::size_t k = next.fetch_add(1, std::memory_order_relaxed);
            if (k >= count) return;
            if (!task(k)) failed.store(true, std::memory_order_relaxed);
        }
    };
    const std::size_t others = std::min(threads, count) > 1 ? std::min(threads, count) - 1 : 0;
    {
        // Without a thread a worker does nothing: the hands left take its share.
        std::vector<std::optional<Worker>> workers(others);
        for (auto& w : workers) w.emplace(hand, NoThread::leave);
        hand();
    }
    return !failed.load();
}

}  // namespace wexil
