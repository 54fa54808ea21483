#include "support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/support.h"

extern char** environ;

namespace wexil::test {

struct startedProgram::impl {
    tempDir dir;
    pid_t pid = -1;
    std::string outPath, errPath;
};

startedProgram::startedProgram(std::unique_ptr<impl> p) : p_(std::move(p)) {}
startedProgram::startedProgram(startedProgram&&) noexcept = default;
startedProgram::~startedProgram() {
    if (p_ && p_->pid > 0) {
        ::kill(p_->pid, SIGKILL);
        ::waitpid(p_->pid, nullptr, 0);
    }
}

bool startedProgram::ok() const { return p_->pid > 0; }
std::int64_t startedProgram::pid() const { return p_->pid; }

bool startedProgram::waitForOutput(const std::string& needle) {
    for (int k = 0; k < 2000; ++k) {
        if (readFile(p_->outPath).find(needle) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

programEnd startedProgram::wait() {
    programEnd end;
    int status = 0;
    if (::waitpid(p_->pid, &status, 0) == p_->pid) {
        if (WIFSIGNALED(status)) {
            end.signalled = true;
            end.signal = WTERMSIG(status);
        } else {
            end.code = static_cast<std::uint32_t>(WEXITSTATUS(status));
        }
    }
    p_->pid = -1;
    end.out = readFile(p_->outPath);
    end.err = readFile(p_->errPath);
    return end;
}

startedProgram startProgram(const std::string& program, const programRun& run) {
    auto p = std::make_unique<startedProgram::impl>();
    p->outPath = p->dir / "out";
    p->errPath = run.mergeOutput ? p->outPath : p->dir / "err";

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

    int out = ::open(p->outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int err = run.mergeOutput ? out : ::open(p->errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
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
        ::_exit(127);
    }
    ::close(in);
    ::close(out);
    if (!run.mergeOutput) ::close(err);
    p->pid = pid;
    return startedProgram(std::move(p));
}

programEnd runProgram(const std::string& program, const programRun& run) {
    return startProgram(program, run).wait();
}

bool killProcess(std::int64_t pid) { return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0; }

}  // namespace wexil::test
