// Work on a thread of its own.
#pragma once

#include <functional>
#include <memory>

namespace wexil {

// Runs `task` on a new thread. join() waits for it to end; the destructor
// joins too, so a task never outlives the worker that runs it. When the
// system cannot make a thread, the constructor runs the task on the calling
// thread before it returns: the work is done either way, only not in
// parallel. The task must not throw.
class Worker {
public:
    explicit Worker(std::function<void()> task);
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void join();

private:
    struct state;
    std::unique_ptr<state> state_;
};

}  // namespace wexil
