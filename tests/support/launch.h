// Shared pieces of the launch tests: the fake runtime run through the
// bare_launcher helper (the real launch code path after the cache), and
// readers for what the fake runtime printed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "support/process.h"
#include "support/support.h"

namespace wexil::test {

inline std::string fakeRuntime() { return helperPath("fake_runtime"); }
inline std::string bareLauncher() { return helperPath("bare_launcher"); }

// A run of the bare launcher on the fake runtime with `args` as the user's
// arguments.
inline ProgramRun launchOf(std::vector<std::string> args, std::vector<EnvChange> env = {}) {
    ProgramRun run;
    run.args = std::move(args);
    run.env = {{"WEXIL_TEST_RUNTIME", fakeRuntime()}};
    run.env.insert(run.env.end(), env.begin(), env.end());
    return run;
}

// Whether the tests run under qemu-user, which stands between the programs
// and the kernel in a few visible ways.
constexpr bool underQemu = WEXIL_TEST_UNDER_QEMU;

// Standard error without the line qemu-user adds for each emulated program
// that dies of a signal ("qemu: uncaught target signal 11 (Segmentation
// fault) - core dumped"): the emulator's words, not the program's. As it
// is elsewhere.
inline std::string withoutEmulatorNotes(const std::string& err) {
    if (!underQemu) return err;
    std::string kept;
    std::size_t at = 0;
    while (at < err.size()) {
        std::size_t end = err.find('\n', at);
        end = end == std::string::npos ? err.size() : end + 1;
        std::string_view line(err.data() + at, end - at);
        if (!line.starts_with("qemu: uncaught target signal ")) kept.append(line);
        at = end;
    }
    return kept;
}

// What the fake runtime prints for an argument list.
inline std::vector<std::string> argLines(const std::vector<std::string>& args) {
    std::vector<std::string> lines;
    for (std::size_t k = 0; k < args.size(); ++k) lines.push_back("arg " + std::to_string(k) + " " + quote(args[k]));
    return lines;
}

inline std::vector<std::string> envLines(const std::vector<std::string>& entries) {
    std::vector<std::string> lines;
    for (const auto& e : entries) lines.push_back("env " + quote(e));
    return lines;
}

// The child's argument list for user arguments `user` and no options.
inline std::vector<std::string> childArgs(const std::vector<std::string>& user) {
    std::vector<std::string> args{fakeRuntime(), "bundle.js"};
    args.insert(args.end(), user.begin(), user.end());
    return args;
}

}  // namespace wexil::test
