// The fake runtime for POSIX targets; see fake_runtime.h.
#include <dirent.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>

#include "fake_runtime.h"

extern char** environ;

namespace {

std::atomic<int> interrupts{0};

void onInterrupt(int) { interrupts.fetch_add(1); }

void sleepMs(long ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) == -1) {
    }
}

void printDescriptors() {
    std::string list = "fds";
    DIR* d = opendir("/proc/self/fd");
    int own = d != nullptr ? dirfd(d) : -1;
    std::vector<int> fds;
    for (dirent* e = d != nullptr ? readdir(d) : nullptr; e != nullptr; e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        int fd = std::atoi(e->d_name);
        if (fd != own) fds.push_back(fd);
    }
    if (d != nullptr) closedir(d);
    std::sort(fds.begin(), fds.end());
    for (int fd : fds) list += " " + std::to_string(fd);
    fake::line(stdout, list);
}

// The kernel's own view of the signal mask and ignored set.
void printSignalState() {
    std::ifstream status("/proc/self/status");
    std::string l;
    while (std::getline(status, l)) {
        if (l.starts_with("SigBlk:") || l.starts_with("SigIgn:")) fake::line(stdout, l);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    fake::Options o = fake::parse(args);
    fake::report(o, args, env);
    if (o.fds) printDescriptors();
    if (o.sigstate) printSignalState();

    if (o.countInterrupts > 0) {
        struct sigaction sa {};
        sa.sa_handler = onInterrupt;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, nullptr);
        fake::line(stdout, "ready");
        // Spinning keeps the process on a CPU, so a signal is handled the
        // moment it arrives and a second one sent soon after is less likely
        // to be merged into it while still pending.
        timespec start{}, now{};
        clock_gettime(CLOCK_MONOTONIC, &start);
        int reported = 0;
        while (reported < o.countInterrupts) {
            clock_gettime(CLOCK_MONOTONIC, &now);
            if (now.tv_sec - start.tv_sec >= 30) break;
            for (int n = interrupts.load(); reported < n;) fake::line(stdout, "interrupt " + std::to_string(++reported));
        }
        sleepMs(300);
        int n = interrupts.load();
        fake::line(stdout, "interrupts " + std::to_string(n));
        return 40 + n;
    }
    if (o.sleepMs > 0) sleepMs(o.sleepMs);
    if (o.killSignal != 0) {
        signal(o.killSignal, SIG_DFL);
        raise(o.killSignal);
    }
    return static_cast<int>(o.exitCode);
}
