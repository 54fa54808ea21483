// Takes a cache lock through acquireFileLock and holds it for a test.
//
// Usage: lock_holder LOCKFILE MARKER
// Prints "held" once the lock is held, then waits until its standard input
// reaches end of file, creates MARKER (so the test can tell that the release
// had begun before it got the lock), releases the lock and prints
// "released". Killing it instead must free the lock as well.
#include <cstdio>
#include <string>

#include "platform/fs.h"
#include "platform/lock.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: lock_holder LOCKFILE MARKER\n");
        return 2;
    }
    auto lock = wexil::acquireFileLock(argv[1], true);
    if (!lock) {
        std::printf("error: %s\n", lock.error().message().c_str());
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);

    char buf[64];
    while (std::fread(buf, 1, sizeof buf, stdin) > 0) {
    }

    if (auto marker = wexil::createExclusive(argv[2], 0600); marker) {
        (void)marker->close();
    } else {
        std::printf("error: marker: %s\n", marker.error().message().c_str());
        return 1;
    }
    auto closed = lock->Close();
    if (!closed) {
        std::printf("error: close: %s\n", closed.error().message().c_str());
        return 1;
    }
    std::printf("released\n");
    return 0;
}
