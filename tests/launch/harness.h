// Starting the launch tests' helper programs as real processes with exact
// arguments, environment changes and standard output and error in files.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wexil::test {

struct envChange {
    std::string name;
    std::optional<std::string> value;  // nullopt: removed
};

struct programRun {
    // Arguments after the program name; on Windows encoded into a command
    // line unless `rawTail` is given.
    std::vector<std::string> args;
    // Windows: the exact command-line text after the quoted program path.
    // nullopt: built from `args`. With `rawWhole`, the whole command line.
    std::optional<std::string> rawTail;
    bool rawWhole = false;
    // Changes to the test program's own environment. Names are replaced
    // exactly on POSIX and without regard to case on Windows.
    std::vector<envChange> env;
    // Standard error into the same file as standard output.
    bool mergeOutput = false;
    // POSIX: start the program in a process group of its own.
    bool ownGroup = false;
    // POSIX: start the program with descriptor 9 open and inheritable,
    // SIGUSR1 and SIGQUIT blocked and SIGHUP, SIGPIPE and SIGCHLD ignored,
    // as a careless parent might.
    bool untidyParent = false;
    // Windows: creation flags added to the start (DETACHED_PROCESS, say).
    std::uint32_t creationFlags = 0;
    // Windows: a show-window request (STARTF_USESHOWWINDOW) with this state.
    std::optional<int> showWindow;
};

struct programEnd {
    bool signalled = false;
    int signal = 0;
    std::uint32_t code = 0;
    std::string out;
    std::string err;
};

class startedProgram {
public:
    struct impl;
    explicit startedProgram(std::unique_ptr<impl> p);
    startedProgram(startedProgram&&) noexcept;
    ~startedProgram();

    bool ok() const;
    std::int64_t pid() const;
    // Waits (at most 20 s) until standard output contains `needle`.
    bool waitForOutput(const std::string& needle);
    programEnd wait();

private:
    std::unique_ptr<impl> p_;
};

startedProgram startProgram(const std::string& program, const programRun& run);
programEnd runProgram(const std::string& program, const programRun& run);

}  // namespace wexil::test
