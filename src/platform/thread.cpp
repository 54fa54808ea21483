#include "platform/thread.h"

#include <system_error>
#include <thread>

namespace wexil {

bool (*refuseThreadStart)() = nullptr;

struct worker::state {
    std::thread thread;
    bool started = false;
};

worker::worker(std::function<void()> task, noThread fallback) : state_(std::make_unique<state>()) {
    try {
        if (refuseThreadStart != nullptr && refuseThreadStart()) {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        state_->thread = std::thread(task);
        state_->started = true;
    } catch (const std::system_error&) {
        if (fallback == noThread::runHere) task();
    }
}

worker::~worker() { join(); }

bool worker::started() const { return state_->started; }

void worker::join() {
    if (state_->thread.joinable()) state_->thread.join();
}

}  // namespace wexil
