#include "platform/thread.h"

#include <system_error>
#include <thread>

namespace wexil {

struct Worker::state {
    std::thread thread;
};

Worker::Worker(std::function<void()> task) : state_(std::make_unique<state>()) {
    try {
        state_->thread = std::thread(task);
    } catch (const std::system_error&) {
        // No thread to be had (a process or memory limit): the task still
        // runs, here.
        task();
    }
}

Worker::~Worker() { join(); }

void Worker::join() {
    if (state_->thread.joinable()) state_->thread.join();
}

}  // namespace wexil
