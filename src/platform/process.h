// Child processes: starting one with an explicit argument list, environment
// and the launcher's own standard handles, waiting for it to end, relaying
// interrupt and terminate notifications to it, and ending the launcher the
// way the child ended.
//
// How the platforms differ:
//   - POSIX starts the child with fork and exec, and reports the exec's
//     errno (a missing or non-executable program fails the start, not the
//     child). Windows uses CreateProcessW with the program path as the
//     application name, so no search path is consulted.
//   - The child ends when the launcher does, however the launcher ends:
//     Linux sets the child's parent-death signal to SIGKILL; Windows puts
//     the child in a job object that kills it once the launcher's handle to
//     the job closes. Processes the child starts are not tied to the
//     launcher (Windows: the job lets them break away silently).
//   - POSIX: every descriptor the launcher inherited reaches the child (an
//     IPC channel, sockets to activate, `3>file`); every descriptor the
//     launcher opens itself is close-on-exec. Windows: the three standard
//     handles reach the child, and the handles named by the C runtime's
//     table of inherited descriptors the launcher was started with
//     (STARTUPINFO lpReserved2, how a Node parent passes an IPC pipe), with
//     that table passed on; handles the launcher opens are not inheritable.
//   - Windows: the child shares the launcher's console; a launcher without
//     one starts the child detached, without a console (and so without a
//     window) too. A show-window request the launcher was started with
//     goes on to the child.
//   - Notifications are SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2 and
//     SIGTERM on POSIX; on Windows the console events Ctrl-C and Ctrl-Break
//     (interrupt) and close, logoff and shutdown (terminate). Delivering a
//     notification to a child is not supported on Windows: the child shares
//     the console and receives its events itself.
//   - A child killed by a signal (POSIX) is reported as such, so the launcher
//     can end by the same signal.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace wexil {

// The separator of path lists such as LD_LIBRARY_PATH: ':' on POSIX, ';' on
// Windows.
extern const char pathListSeparator;

// What to start. `args` is the complete argument list, argument zero
// included; `env` the complete environment as "NAME=value" entries, where a
// later entry replaces earlier ones of the same name (POSIX: the exact name;
// Windows: in any letter case, and the block is sorted, see cmdline.h).
struct ChildSpec {
    std::string program;
    std::vector<std::string> args;
    std::vector<std::string> env;
};

// A started child. Move-only; the destructor releases the handle without
// waiting for or killing the child.
class ChildProcess {
public:
    struct state;
    ChildProcess();
    explicit ChildProcess(std::shared_ptr<state> s);
    ChildProcess(ChildProcess&&) noexcept;
    ChildProcess& operator=(ChildProcess&&) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    bool started() const { return state_ != nullptr; }
    std::int64_t pid() const;
    // Shared with the relay task, which holds its own reference.
    const std::shared_ptr<state>& shared() const { return state_; }

private:
    std::shared_ptr<state> state_;
};

// Starts the child with the launcher's three standard handles (invalid or
// missing ones are left out) and the inherited descriptors described above.
// Call it on the thread that waits for the child and lives as long as the
// launch: on Linux the child's parent-death signal follows the thread that
// started it. The error is the system's
// start error as reported (errno of the exec on POSIX, the CreateProcessW
// code on Windows), so not-found and permission conditions stay visible.
// POSIX: an ignored SIGCHLD (or SA_NOCLDWAIT) in this process is set back
// to the default first, since with it the system reaps the child itself
// and waitChild could never learn how it ended.
[[nodiscard]] Result<ChildProcess> startChild(const ChildSpec& spec);

// How a child ended.
struct ChildExit {
    enum class Kind {
        exited,     // `code` holds the exit code (all 32 bits on Windows)
        signalled,  // POSIX: `signal` killed it
        unknown,    // the system reported an end without any state
    };
    Kind how = Kind::unknown;
    std::uint32_t code = 0;
    int signal = 0;
};

// Waits for the child to end. An error means waiting itself failed; any
// end of the child, successful or not, is a value.
[[nodiscard]] Result<ChildExit> waitChild(ChildProcess& child);

// The notifications relayed to the child, numbered as the POSIX signals.
enum class Notification { hangup = 1, interrupt = 2, quit = 3, user1 = 10, user2 = 12, terminate = 15 };

// Delivers a notification to the child. POSIX: the signal through a pidfd,
// so a reaped child's recycled pid is never signalled. Windows: not
// supported, always an error.
[[nodiscard]] Status deliverNotification(const ChildProcess& child, Notification n);

// The registration for the notifications above and its queue
// of capacity 1 (a notification arriving while one is queued is dropped).
// Registering makes the launcher survive these events; the destructor
// undoes the registration, so the platform's default handling applies again
// on every way out. Only one registration exists at a time.
//
// Windows: a close, logoff or shutdown event's handler never returns, and
// while it runs the system holds the lock that undoing needs. After such an
// event the destructor leaves the registration in place, and exitWith ends
// the process at once with the given code.
//
// POSIX: only signals sent by a process (kill, sigqueue) are queued. A
// terminal's Ctrl-C, Ctrl-\ (quit) or hangup goes to the whole foreground
// process group, which the child shares, so it has already reached the
// child; relaying it would deliver it twice.
class NotificationRegistration {
public:
    struct queue;
    // Creates the queue and registers it. Registering cannot fail in a way
    // that matters: the system calls involved fail only on invalid input.
    NotificationRegistration();
    NotificationRegistration(const NotificationRegistration&) = delete;
    NotificationRegistration& operator=(const NotificationRegistration&) = delete;
    ~NotificationRegistration();

    // Starts the relay task for a started child: it takes notifications from
    // the queue one at a time and delivers each to the child, ignoring the
    // result. The task holds its own reference to the child and stops once
    // the registration is undone. Should the task not start, notifications
    // are not relayed and the launch goes on. Windows: there is nothing to
    // deliver, so no task starts and no thread is made; the launcher then
    // has no thread of its own that could be ending as the launcher ends.
    void startRelay(const ChildProcess& child);

private:
    // Never freed: a handler running on another thread, or the relay task,
    // may still read it after the registration is undone. One small object
    // per registration, and a launcher registers once.
    queue* queue_;
};

// Called first thing in main, before anything is opened. POSIX: each of the
// descriptors 0, 1 and 2 that is closed is opened on /dev/null, so no file
// the launcher opens later (a lock file, say) takes its number and receives
// what is meant for standard error; should /dev/null not open, the slot is
// left closed. Windows: nothing to do, a handle the launcher opens never
// becomes one of its standard handles.
void claimStandardDescriptors();

// Writes `text` to standard error unchanged: no newline translation, so a
// line ends in "\n" on every platform. A Windows console gets the text as
// UTF-16, so non-ASCII shows whatever the console's code page. Failures are
// ignored: there is nowhere left to report them.
void writeStandardError(std::string_view text);

// How the launcher ends: with `code` (the system receives its low 32 bits,
// so -1 sets them all) or, when `signal` is not 0 (POSIX), by that signal.
struct ExitStatus {
    std::int64_t code = 0;
    int signal = 0;
};

// Flushes the standard streams and ends the process. For a signal, the
// default disposition is restored and the signal raised; should the process
// survive it, it exits with 128 + signal.
[[noreturn]] void exitWith(const ExitStatus& status);

}  // namespace wexil
