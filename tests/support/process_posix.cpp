#include "support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/helpers_posix.h"

extern char** environ;

namespace wexil::test {

namespace {

// The failure of `step`, with errno's reason; read right after the call.
[[nodiscard]] Status failure(const std::string& step) { return std::unexpected(wrapf("%s: %w", {step}, lastError())); }

}  // namespace

void platform::reap(std::intptr_t process, ProgramEnd& end) {
    int status = 0;
    while (::waitpid(static_cast<pid_t>(process), &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) {
        end.signalled = true;
        end.signal = WTERMSIG(status);
    } else {
        end.code = static_cast<std::uint32_t>(WEXITSTATUS(status));
    }
}

[[nodiscard]] Status platform::start(const std::string& program, const ProgramRun& run, StartedProgram::state& s) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool changed = false;
        for (const auto& c : run.env) changed = changed || c.name == name;
        if (!changed) env.push_back(entry);
    }
    for (const auto& c : run.env) {
        if (c.value) env.push_back(c.name + "=" + *c.value);
    }
    std::vector<std::string> args{program};
    args.insert(args.end(), run.args.begin(), run.args.end());
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in < 0) return failure("open /dev/null");
    int out = ::open(s.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) return failure("open " + s.outPath);
    int err = run.mergeOutput ? out : ::open(s.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (err < 0) return failure("open " + s.errPath);
    // The child reports a failed exec as its errno through `report`, which
    // closes by itself on a successful exec.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return failure("pipe");
    pid_t pid = ::fork();
    if (pid == 0) {
        if (run.ownGroup) ::setpgid(0, 0);
        if (run.untidyParent) {
            ::dup2(in, 9);
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGUSR1);
            sigaddset(&set, SIGQUIT);
            ::sigprocmask(SIG_BLOCK, &set, nullptr);
            ::signal(SIGHUP, SIG_IGN);
            ::signal(SIGPIPE, SIG_IGN);
            ::signal(SIGCHLD, SIG_IGN);
        }
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execve(program.c_str(), argv.data(), envp.data());
        int code = errno;
        (void)!::write(report[1], &code, sizeof code);
        ::_exit(127);
    }
    int forkErrno = errno;
    ::close(report[1]);
    ::close(in);
    ::close(out);
    if (!run.mergeOutput) ::close(err);
    if (pid < 0) {
        ::close(report[0]);
        errno = forkErrno;
        return failure("fork");
    }
    int code = 0;
    ssize_t n;
    while ((n = ::read(report[0], &code, sizeof code)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (n == sizeof code) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        errno = code;
        return failure("exec");
    }
    s.pid = pid;
    s.process = pid;
    return ok();
}

bool killProcess(std::int64_t pid) { return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0; }

}  // namespace wexil::test
