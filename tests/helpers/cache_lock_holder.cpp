// Holds a cache lock from another process: cache_lock_holder <lock file>
// <ready file> <release file>. Takes the lock, creates the ready file, and
// keeps the lock until the release file appears (or a minute has passed, so
// a failed test never leaves it behind).
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/fs.h"
#include "platform/lock.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: cache_lock_holder <lock> <ready> <release>\n");
        return 2;
    }
    auto lock = wexil::acquireFileLock(argv[1], true);
    if (!lock) {
        std::fprintf(stderr, "lock: %s\n", lock.error().message().c_str());
        return 1;
    }
    auto ready = wexil::createExclusive(argv[2], 0600);
    if (!ready || !ready->close()) return 1;
    auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!wexil::lstatPath(argv[3]) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return lock->Close() ? 0 : 1;
}
