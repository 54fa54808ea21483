// Takes a cache lock through acquireFileLock and holds it for a test.
//
// Usage: lock_holder LOCKFILE RELEASE MARKER
// Prints "held" once the lock is held, then waits until the file RELEASE
// appears, creates MARKER (so the test can tell that the release had begun
// before it got the lock), releases the lock and prints "released". Killing
// it instead must free the lock as well. The test speaks to it through files
// rather than standard input, which works the same under Wine; after a
// minute without RELEASE it gives up (exit 3), so a failed test never leaves
// it behind.
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/fs.h"
#include "platform/lock.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: lock_holder LOCKFILE RELEASE MARKER\n");
        return 2;
    }
    auto lock = wexil::acquireFileLock(argv[1], true);
    if (!lock) {
        std::printf("error: %s\n", lock.error().message().c_str());
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);

    auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!wexil::lstatPath(argv[2])) {
        if (std::chrono::steady_clock::now() >= until) {
            std::printf("error: no %s within a minute\n", argv[2]);
            return 3;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    if (auto marker = wexil::createExclusive(argv[3], 0600); marker) {
        (void)marker->close();
    } else {
        std::printf("error: marker: %s\n", marker.error().message().c_str());
        return 1;
    }
    auto closed = lock->close();
    if (!closed) {
        std::printf("error: close: %s\n", closed.error().message().c_str());
        return 1;
    }
    std::printf("released\n");
    return 0;
}
