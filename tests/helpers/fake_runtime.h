// What both builds of the fake runtime share: reading its options and
// printing what it received. The fake runtime stands in for node in the
// launcher's tests: it prints its argument list (argument zero included)
// and selected environment entries, each quoted so that empty strings,
// quotes, backslashes, tabs and non-ASCII text are visible, then acts on
// its options, which it finds anywhere in its arguments:
//   --env=NAME,...       print every environment entry whose name is one of
//                        these, compared without regard to case, in order
//   --out=TEXT --err=TEXT  write TEXT and a newline to stdout / stderr, in
//                        the order given, each flushed at once
//   --quiet              print no arguments (for in-process tests)
//   --count-sigint=K     print "ready", then "interrupt n" as the n-th
//                        interrupt (Ctrl-C or SIGINT) is seen, until K have
//                        come (at most 30 s); wait 300 ms more for extra
//                        ones, print "interrupts N" and exit with 40 + N
//   --sleep=MS           wait MS ms before exiting
//   --kill=N             (POSIX) die by signal N
//   --fds                (POSIX) print "fds" and its open descriptors
//   --sigstate           (POSIX) print its blocked and ignored signal sets
//   --console            (Windows) print "console N" with N the number of
//                        processes attached to its console (0: it has
//                        none), then "show N" with the show state it was
//                        started with, or "show default"
//   --exit=N             exit with N (decimal or 0x-hex, all 32 bits)
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace fake {

struct Options {
    std::vector<std::string> envNames;
    std::vector<std::pair<bool, std::string>> writes;  // {to stderr, text}
    bool quiet = false;
    bool fds = false;
    bool sigstate = false;
    bool console = false;
    int countInterrupts = 0;
    long sleepMs = 0;
    int killSignal = 0;
    std::uint32_t exitCode = 0;
};

inline std::vector<std::string> splitNames(std::string_view list) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t comma = list.find(',', start);
        if (comma == std::string_view::npos) comma = list.size();
        if (comma > start) out.emplace_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

inline Options parse(const std::vector<std::string>& args) {
    Options o;
    for (const auto& a : args) {
        std::string_view v = a;
        if (v.starts_with("--env=")) o.envNames = splitNames(v.substr(6));
        else if (v.starts_with("--out=")) o.writes.emplace_back(false, std::string(v.substr(6)));
        else if (v.starts_with("--err=")) o.writes.emplace_back(true, std::string(v.substr(6)));
        else if (v == "--quiet") o.quiet = true;
        else if (v == "--fds") o.fds = true;
        else if (v == "--sigstate") o.sigstate = true;
        else if (v == "--console") o.console = true;
        else if (v.starts_with("--count-sigint=")) o.countInterrupts = static_cast<int>(std::strtol(a.c_str() + 15, nullptr, 10));
        else if (v.starts_with("--sleep=")) o.sleepMs = std::strtol(a.c_str() + 8, nullptr, 10);
        else if (v.starts_with("--kill=")) o.killSignal = static_cast<int>(std::strtol(a.c_str() + 7, nullptr, 10));
        else if (v.starts_with("--exit=")) o.exitCode = static_cast<std::uint32_t>(std::strtoul(a.c_str() + 7, nullptr, 0));
    }
    return o;
}

inline bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
        auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
        if (up(a[k]) != up(b[k])) return false;
    }
    return true;
}

inline void line(std::FILE* f, const std::string& text) {
    std::fputs(text.c_str(), f);
    std::fputc('\n', f);
    std::fflush(f);
}

// Prints the arguments and the selected environment entries.
inline void report(const Options& o, const std::vector<std::string>& args, const std::vector<std::string>& env) {
    if (!o.quiet) {
        for (std::size_t k = 0; k < args.size(); ++k) line(stdout, "arg " + std::to_string(k) + " " + wexil::quote(args[k]));
    }
    for (const auto& e : env) {
        std::size_t eq = e.find('=', e.starts_with('=') ? 1 : 0);
        std::string_view name = std::string_view(e).substr(0, eq == std::string::npos ? e.size() : eq);
        for (const auto& n : o.envNames) {
            if (sameName(name, n)) line(stdout, "env " + wexil::quote(e));
        }
    }
    for (const auto& [toErr, text] : o.writes) line(toErr ? stderr : stdout, text);
}

}  // namespace fake
