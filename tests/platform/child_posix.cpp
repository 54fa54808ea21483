/*
 * Runs a program as a child through fork and execv, with one pipe into its standard input and a
 * second one back from its output and error. start() keeps the parent's ends, readLine() cuts
 * lines out of what has arrived, and wait() collects the exit status. process_ and reaped_
 * together gate kill() and wait(), because the system may give a pid to another process once it
 * has been reaped.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/child.h"

namespace wexil::test {

childProcess::~childProcess() {
    // The kill must precede the wait: a child still reading its input would otherwise block here,
    // as toChild_ is closed only further down.
    if (process_ > 0 && !reaped_) {
        kill();
        wait();
    }
    if (toChild_ >= 0) ::close(static_cast<int>(toChild_));
    if (fromChild_ >= 0) ::close(static_cast<int>(fromChild_));
}

bool childProcess::start(const std::string& program, const std::vector<std::string>& args) {
    int in[2], out[2];
    // Close-on-exec keeps the parent's ends out of the child. If the child held a copy of in[1],
    // it would never see end of input after closeStdin().
    if (::pipe2(in, O_CLOEXEC) != 0) return error_ = std::strerror(errno), false;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]), ::close(in[1]);
        return error_ = std::strerror(errno), false;
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) {
        error_ = std::strerror(errno);
        for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
        return false;
    }
    if (pid == 0) {
        // dup2 clears close-on-exec on the copies.
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    process_ = pid;
    toChild_ = in[1];
    fromChild_ = out[0];
    return true;
}

std::string childProcess::readLine() {
    for (;;) {
        if (auto nl = buffered_.find('\n'); nl != std::string::npos) {
            std::string line = buffered_.substr(0, nl);
            buffered_.erase(0, nl + 1);
            return line;
        }
        char buf[256];
        ssize_t n = ::read(static_cast<int>(fromChild_), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // An error counts as end of output. Text without a final newline is still returned:
        // "ab\ncd" gives "ab", then "cd", then "".
        if (n <= 0) {
            std::string rest = std::move(buffered_);
            buffered_.clear();
            return rest;
        }
        buffered_.append(buf, static_cast<std::size_t>(n));
    }
}

void childProcess::closeStdin() {
    if (toChild_ >= 0) ::close(static_cast<int>(toChild_));
    toChild_ = -1;
}

void childProcess::kill() {
    if (process_ > 0 && !reaped_) ::kill(static_cast<pid_t>(process_), SIGKILL);
}

int childProcess::wait() {
    if (process_ <= 0 || reaped_) return -1;
    int status = 0;
    while (::waitpid(static_cast<pid_t>(process_), &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace wexil::test
