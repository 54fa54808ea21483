#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <iterator>
#include <cstdio>

#include "platform/cmdline.h"
#include "platform/helpers_posix.h"
#include "platform/relay.h"

namespace wexil {

const char pathListSeparator = ':';

struct ChildProcess::state {
    pid_t pid = -1;
    // A pidfd names this very process even after it has been reaped, so a
    // notification can never reach an unrelated process that got the pid.
    int pidfd = -1;

    ~state() {
        if (pidfd >= 0) ::close(pidfd);
    }
};

std::int64_t ChildProcess::pid() const { return state_ ? state_->pid : -1; }

namespace {

std::vector<char*> cStrings(const std::vector<std::string>& v) {
    std::vector<char*> out;
    out.reserve(v.size() + 1);
    for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

// Between fork and exec only async-signal-safe calls: everything the child
// needs is prepared before the fork. A failed exec is reported through
// `report` as its errno; a successful one closes it (close-on-exec).
[[noreturn]] void execChild(const char* program, char* const* argv, char* const* envp, pid_t launcher,
                            int report) {
    // Whatever the launcher blocks or handles, the child starts with an
    // empty mask and every catchable signal at its default. Every signal is
    // still blocked here (see startChild), so none of the launcher's
    // handlers can run in this copy of it first.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
    }
    // The runtime must not outlive a launcher that is killed: nothing would
    // relay signals to it or report its ending any more. The signal follows
    // the death of the forking thread, which is the one that waits for the
    // child; should the launcher already be gone, its death has passed
    // unseen and the child is the init process's now.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != launcher) ::_exit(127);
    sigset_t empty;
    sigemptyset(&empty);
    ::sigprocmask(SIG_SETMASK, &empty, nullptr);
    ::execve(program, argv, envp);
    int code = errno;
    (void)!::write(report, &code, sizeof code);
    ::_exit(127);
}

}  // namespace

[[nodiscard]] Result<ChildProcess> startChild(const ChildSpec& spec) {
    if (holdsNul(spec.program)) return std::unexpected(invalidArgument());
    for (const auto& a : spec.args) {
        if (holdsNul(a)) return std::unexpected(invalidArgument());
    }
    for (const auto& e : spec.env) {
        if (holdsNul(e)) return std::unexpected(invalidArgument());
    }

    // With SIGCHLD ignored (inherited from a shell's `trap '' CHLD` or a
    // supervisor) the system reaps the child itself and its exit is lost:
    // waitid fails with ECHILD. The default disposition keeps the child for
    // us to wait for, and the child gets the default below in any case.
    // (SA_NOCLDWAIT does the same; exec clears it, so only a caller inside
    // this process could have set it.)
    struct sigaction chld {};
    if (sigaction(SIGCHLD, nullptr, &chld) == 0 &&
        (chld.sa_handler == SIG_IGN || (chld.sa_flags & SA_NOCLDWAIT) != 0)) {
        if (chld.sa_handler == SIG_IGN) chld.sa_handler = SIG_DFL;
        chld.sa_flags &= ~SA_NOCLDWAIT;
        sigaction(SIGCHLD, &chld, nullptr);
    }

    auto argv = cStrings(spec.args);
    // The later entry of a name wins: getenv would find the first one.
    std::vector<std::string> env = dedupEnvironment(spec.env, false);
    auto envp = cStrings(env);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(wrapf("%s: %w", {spec.program}, lastError()));
    // Every descriptor the caller passed on purpose (an IPC channel, a
    // socket to activate, `3>file`) reaches the child; the launcher's own
    // are close-on-exec.
    sigset_t all, saved;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved);
    pid_t launcher = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) execChild(spec.program.c_str(), argv.data(), envp.data(), launcher, report[1]);
    int forkErrno = errno;
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return std::unexpected(wrapf("%s: %w", {spec.program}, systemError(forkErrno)));
    }
    int code = 0;
    ssize_t n;
    while ((n = ::read(report[0], &code, sizeof code)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof code)) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(wrapf("%s: %w", {spec.program}, systemError(code)));
    }

    auto s = std::make_shared<ChildProcess::state>();
    s->pid = pid;
    // The child stays a zombie until we reap it, so its pid cannot be reused
    // before the pidfd is open. Without pidfd support (kernels before 5.3)
    // notifications are not delivered at all rather than risk a stale pid.
    s->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (s->pidfd >= 0) ::fcntl(s->pidfd, F_SETFD, FD_CLOEXEC);
    return ChildProcess(std::move(s));
}

[[nodiscard]] Result<ChildExit> waitChild(ChildProcess& child) {
    if (!child.started()) return std::unexpected(Error("no child process"));
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED) == -1) {
        if (errno != EINTR) return std::unexpected(lastError());
    }
    ChildExit ending;
    switch (info.si_code) {
        case CLD_EXITED:
            ending.how = ChildExit::Kind::exited;
            ending.code = static_cast<std::uint32_t>(info.si_status);
            break;
        case CLD_KILLED:
        case CLD_DUMPED:
            ending.how = ChildExit::Kind::signalled;
            ending.signal = info.si_status;
            break;
        default:
            ending.how = ChildExit::Kind::unknown;
    }
    return ending;
}

[[nodiscard]] Status deliverNotification(const ChildProcess& child, Notification n) {
    if (!child.started()) return std::unexpected(Error("no child process"));
    int pidfd = child.shared()->pidfd;
    if (pidfd < 0) return std::unexpected(Error("no pidfd for the child process"));
    if (::syscall(SYS_pidfd_send_signal, pidfd, static_cast<int>(n), nullptr, 0) == -1) {
        return std::unexpected(lastError());
    }
    return ok();
}

// Each is relayed as it is: a supervisor's SIGHUP (reload), SIGQUIT, or the
// SIGUSR1 that switches on node's inspector must reach the runtime, not end
// the launcher and leave the runtime running.
constexpr int relayedSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGTERM};
static_assert(SIGHUP == static_cast<int>(Notification::hangup) && SIGINT == static_cast<int>(Notification::interrupt) &&
              SIGQUIT == static_cast<int>(Notification::quit) && SIGUSR1 == static_cast<int>(Notification::user1) &&
              SIGUSR2 == static_cast<int>(Notification::user2) &&
              SIGTERM == static_cast<int>(Notification::terminate));

// The queue: NotificationSlot, woken through a semaphore (sem_post is safe
// in a signal handler).
struct NotificationRegistration::queue : NotificationSlot {
    sem_t ready;
    struct sigaction previous[std::size(relayedSignals)] {};
    queue* nextRetired = nullptr;
};

void wakeRelay(NotificationSlot& s) {
    int saved = errno;
    sem_post(&static_cast<NotificationRegistration::queue&>(s).ready);
    errno = saved;
}

bool waitForWake(NotificationSlot& s) {
    while (sem_wait(&static_cast<NotificationRegistration::queue&>(s).ready) == -1) {
        if (errno != EINTR) return false;
    }
    return true;
}

namespace {

std::atomic<NotificationRegistration::queue*> activeQueue{nullptr};
// Undone registrations' queues, never freed (a late handler or the relay task
// may still read one) but kept reachable here, so that a leak checker does
// not report them and its runs stay meaningful.
std::atomic<NotificationRegistration::queue*> retiredQueues{nullptr};

void onSignal(int sig, siginfo_t* info, void*) {
    // A signal the kernel raised (si_code > 0, SI_KERNEL for a terminal's
    // Ctrl-C) went to the whole foreground process group, the child
    // included; only signals that a process sent are ours to pass on.
    if (info == nullptr || info->si_code > 0) return;
    auto* q = activeQueue.load();
    if (q == nullptr) return;
    queueNotification(*q, static_cast<Notification>(sig));
}

}  // namespace

NotificationRegistration::NotificationRegistration() : queue_(new queue) {
    sem_init(&queue_->ready, 0, 0);
    activeQueue.store(queue_);
    struct sigaction sa {};
    sa.sa_sigaction = onSignal;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    for (std::size_t k = 0; k < std::size(relayedSignals); ++k) sigaction(relayedSignals[k], &sa, &queue_->previous[k]);
}

NotificationRegistration::~NotificationRegistration() {
    for (std::size_t k = 0; k < std::size(relayedSignals); ++k) sigaction(relayedSignals[k], &queue_->previous[k], nullptr);
    activeQueue.store(nullptr);
    // Wakes the relay task so it ends; without one the post is never read.
    retireQueue(*queue_);
    queue_->nextRetired = retiredQueues.load();
    while (!retiredQueues.compare_exchange_weak(queue_->nextRetired, queue_)) {
    }
}

void NotificationRegistration::startRelay(const ChildProcess& child) { startRelayTask(*queue_, child); }

void claimStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // Not close-on-exec: the child inherits the standard three as they are.
        int null = ::open("/dev/null", O_RDWR);
        if (null < 0) return;
        // The lowest free number is `fd` itself, as the lower ones are open.
        if (null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
}

void writeStandardError(std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(2, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

void exitWith(const ExitStatus& status) {
    std::fflush(stdout);
    std::fflush(stderr);
    if (status.signal != 0) {
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        sigaction(status.signal, &dfl, nullptr);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, status.signal);
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        raise(status.signal);
        // Signals whose default is to continue or be ignored leave us here.
        _exit(128 + status.signal);
    }
    _exit(static_cast<int>(status.code));
}

}  // namespace wexil
