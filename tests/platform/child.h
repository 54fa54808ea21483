// A helper program run as a real child process, with its standard input and
// output (standard error joined to output) on pipes to the test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wexil::test {

class childProcess {
public:
    childProcess() = default;
    childProcess(const childProcess&) = delete;
    childProcess& operator=(const childProcess&) = delete;
    // Kills and reaps a child still running.
    ~childProcess();

    // Starts `program` with `args`; false with error() set on failure.
    bool start(const std::string& program, const std::vector<std::string>& args);
    const std::string& error() const { return error_; }

    // The next line of output without its newline; "" at end of output.
    std::string readLine();
    // Closes the child's standard input (the helper's signal to finish).
    void closeStdin();
    // Ends the child at once: SIGKILL on POSIX, TerminateProcess on Windows.
    void kill();
    // Waits for the child to end; its exit code (-1 for a signal death).
    int wait();

private:
    std::intptr_t process_ = -1;  // pid, or process HANDLE
    std::intptr_t toChild_ = -1;
    std::intptr_t fromChild_ = -1;
    bool reaped_ = false;
    std::string buffered_;
    std::string error_;
};

}  // namespace wexil::test
