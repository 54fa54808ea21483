// Work on a thread of its own.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace wexil {

// What a worker does when the system cannot make a thread (a process or
// memory limit): run the task on the calling thread before the constructor
// returns, or leave it undone for the caller, who asks started().
enum class NoThread { runHere, leave };

// Runs `task` on a new thread. join() waits for it to end; the destructor
// joins too, so a task never outlives the worker that runs it. Without a
// thread, `fallback` decides: runHere does the work anyway, only not in
// parallel; leave does nothing, for a task that cannot finish alone (one
// side of a pipeline), whose caller then does the work another way. The
// task must not throw.
class Worker {
public:
    explicit Worker(std::function<void()> task, NoThread fallback = NoThread::runHere);
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Whether the task got a thread of its own.
    bool started() const;
    void join();

private:
    struct state;
    std::unique_ptr<state> state_;
};

// The processors this process may run on: its affinity (taskset, a job's
// limit), at least 1.
std::size_t usableCores();

// Runs task(k) for every k in [0, count), spread over up to `threads`
// threads (this one among them), each taking the next k from one counter
// until none is left or task returns false; then returns whether every
// call taken returned true. Threads the system refuses leave their share to
// the others. The task must not throw.
bool forEachParallel(std::size_t count, std::size_t threads, const std::function<bool(std::size_t)>& task);

// Tests: when set and returning true, a worker is refused its thread as the
// system would refuse it. Production code leaves it unset.
extern bool (*refuseThreadStart)();

}  // namespace wexil
