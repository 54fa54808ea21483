#include "support/process.h"

#include <chrono>
#include <thread>

namespace wexil::test {

StartedProgram::StartedProgram(std::unique_ptr<state> s) : s_(std::move(s)) {}
StartedProgram::StartedProgram(StartedProgram&&) noexcept = default;
StartedProgram::~StartedProgram() {
    if (s_ && s_->process != 0) {
        kill();
        (void)wait();
    }
}

::testing::AssertionResult StartedProgram::ok() const {
    if (s_->error) return ::testing::AssertionFailure() << s_->error->message();
    return ::testing::AssertionSuccess();
}

const std::optional<Error>& StartedProgram::error() const { return s_->error; }

std::int64_t StartedProgram::pid() const { return s_->pid; }

::testing::AssertionResult StartedProgram::waitForOutput(const std::string& needle) {
    for (int k = 0; k < 2000; ++k) {
        if (readFile(s_->outPath).find(needle) != std::string::npos) return ::testing::AssertionSuccess();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ::testing::AssertionFailure() << "no " << quote(needle) << " in the output within 20 s; the output: "
                                         << quote(readFile(s_->outPath));
}

void StartedProgram::kill() {
    if (s_->process != 0) killProcess(s_->pid);
}

ProgramEnd StartedProgram::wait() {
    ProgramEnd end;
    if (s_->process != 0) {
        platform::reap(s_->process, end);
        s_->process = 0;
    }
    end.out = readFile(s_->outPath);
    end.err = readFile(s_->errPath);
    return end;
}

StartedProgram startProgram(const std::string& program, const ProgramRun& run) {
    auto s = std::make_unique<StartedProgram::state>();
    if (run.mergeOutput) s->errPath = s->outPath;
    if (auto started = platform::start(program, run, *s); !started) {
        s->error = wrapf("start %s: %w", {program}, started.error());
    }
    return StartedProgram(std::move(s));
}

ProgramEnd runProgram(const std::string& program, const ProgramRun& run) {
    return startProgram(program, run).wait();
}

}  // namespace wexil::test
