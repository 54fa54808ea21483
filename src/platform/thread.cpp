#include "platform/thread.h"

#include <system_error>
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

}  // namespace wexil
