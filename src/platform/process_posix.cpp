#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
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

// Owners for the posix_spawn attribute objects.
struct SpawnAttr {
    posix_spawnattr_t attr;
    SpawnAttr() { posix_spawnattr_init(&attr); }
    ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

std::vector<char*> cStrings(const std::vector<std::string>& v) {
    std::vector<char*> out;
    out.reserve(v.size() + 1);
    for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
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

    SpawnAttr attr;
    // Whatever the launcher blocks or handles, the child starts with an
    // empty mask and every catchable signal at its default.
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attr.attr, &empty);
    posix_spawnattr_setsigdefault(&attr.attr, &all);
    posix_spawnattr_setflags(&attr.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // Our own descriptors are close-on-exec; this also keeps back any that
    // the launcher itself inherited, so the child gets the standard three
    // and nothing else.
    SpawnActions actions;
    posix_spawn_file_actions_addclosefrom_np(&actions.actions, 3);

    auto argv = cStrings(spec.args);
    // The later entry of a name wins: getenv would find the first one.
    std::vector<std::string> env = dedupEnvironment(spec.env, false);
    auto envp = cStrings(env);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, spec.program.c_str(), &actions.actions, &attr.attr, argv.data(), envp.data());
    if (rc != 0) return std::unexpected(wrapf("%s: %w", {spec.program}, systemError(rc)));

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

// The queue: notificationSlot, woken through a semaphore (sem_post is safe
// in a signal handler).
struct NotificationRegistration::queue : NotificationSlot {
    sem_t ready;
    struct sigaction previousInt {};
    struct sigaction previousTerm {};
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
    sigaction(SIGINT, &sa, &queue_->previousInt);
    sigaction(SIGTERM, &sa, &queue_->previousTerm);
}

NotificationRegistration::~NotificationRegistration() {
    sigaction(SIGINT, &queue_->previousInt, nullptr);
    sigaction(SIGTERM, &queue_->previousTerm, nullptr);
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
