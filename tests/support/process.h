// Starting helper programs as real processes with exact arguments,
// environment changes and standard output and error in files (files, not
// pipes: Node under Wine fails on a Linux pipe), and ending them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/error.h"
#include "support/support.h"

namespace wexil::test {

struct EnvChange {
    std::string name;
    std::optional<std::string> value;  // nullopt: removed
};

struct ProgramRun {
    // Arguments after the program name; on Windows encoded into a command
    // line unless `rawTail` is given.
    std::vector<std::string> args{};
    // Windows: the exact command-line text after the quoted program path.
    // nullopt: built from `args`. With `rawWhole`, the whole command line.
    std::optional<std::string> rawTail{};
    bool rawWhole = false;
    // Changes to the test program's own environment. Names are replaced
    // exactly on POSIX and without regard to case on Windows.
    std::vector<EnvChange> env{};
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
    std::optional<int> showWindow{};
};

struct ProgramEnd {
    bool signalled = false;
    int signal = 0;
    std::uint32_t code = 0;
    std::string out;
    std::string err;
};

// A started program, killed and reaped when the object goes away if no
// wait() came first.
class StartedProgram {
public:
    struct state;
    explicit StartedProgram(std::unique_ptr<state> s);
    StartedProgram(StartedProgram&&) noexcept;
    ~StartedProgram();

    // Success once the program runs; otherwise a failure that says why, so
    // that `ASSERT_TRUE(p.ok())` shows the reason.
    ::testing::AssertionResult ok() const;
    // Why the start failed, "start <program>: <the system's reason>" with
    // the system's condition kept (isNotFound(), ...); nullopt once it runs.
    const std::optional<Error>& error() const;
    std::int64_t pid() const;
    // Waits (at most 20 s) until standard output contains `needle`; the
    // failure shows the output so far.
    ::testing::AssertionResult waitForOutput(const std::string& needle);
    // Ends the program abruptly (killProcess); wait() still reaps it.
    void kill();
    // Waits for the end and reads both files.
    ProgramEnd wait();

private:
    std::unique_ptr<state> s_;
};

struct StartedProgram::state {
    TempDir dir;
    std::string outPath = dir / "out";
    std::string errPath = dir / "err";
    std::optional<Error> error;
    std::int64_t pid = -1;
    // The process while it is not reaped: its pid on POSIX, its HANDLE on
    // Windows; 0 otherwise.
    std::intptr_t process = 0;
};

// A start that fails gives a StartedProgram whose ok() fails with the reason
// (and whose wait() gives empty output).
StartedProgram startProgram(const std::string& program, const ProgramRun& run);
ProgramEnd runProgram(const std::string& program, const ProgramRun& run);

// The per-platform halves (process_<platform>.cpp) of the calls above.
namespace platform {
// Starts `program` as `run` says, its output into `s`'s files; sets s.pid
// and s.process, or fails with "<step>: <the system's reason>".
[[nodiscard]] Status start(const std::string& program, const ProgramRun& run, StartedProgram::state& s);
// Waits for the unreaped process `process` (see state) and notes in `end`
// how it ended.
void reap(std::intptr_t process, ProgramEnd& end);
}  // namespace platform

// Ends process `pid` abruptly, as a crash, `kill -9` or Task Manager's "End
// task" would: SIGKILL on POSIX, TerminateProcess on Windows.
bool killProcess(std::int64_t pid);

// The lines of `out` that begin with `prefix`, without line ends.
inline std::vector<std::string> linesWith(const std::string& out, const std::string& prefix) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    std::string l;
    while (std::getline(in, l)) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (l.starts_with(prefix)) lines.push_back(l);
    }
    return lines;
}

}  // namespace wexil::test
