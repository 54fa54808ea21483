// Building blocks for the cache tests: the environment, rebuild warnings and
// entries written by hand, on top of the payload's blocks.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cache/internal.h"
#include "launcher/fence.h"
#include "support/unpack_fixture.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "support/support.h"

namespace wexil::test {

// Sets an environment variable for the rest of the process (values must
// outlive the call on POSIX, hence the store). An empty value removes the
// variable on Windows and leaves it empty on POSIX; both read as unset here.
inline void setEnvVar(const std::string& name, const std::string& value) {
    static std::deque<std::string> store;
    store.push_back(name + "=" + value);
    ASSERT_EQ(putenv(store.back().data()), 0) << name;
}

// Restores an environment variable when the test ends.
class EnvGuard {
public:
    explicit EnvGuard(std::string name) : name_(std::move(name)), old_(getEnv(name_)) {}
    ~EnvGuard() { setEnvVar(name_, old_.value_or("")); }

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Collects the rebuild warnings of a test, byte for byte, in place of
// standard error.
class WarningSink {
public:
    WarningSink() = default;
    WarningSink(const WarningSink&) = delete;
    WarningSink& operator=(const WarningSink&) = delete;
    // The writer to hand to ensureEntry and friends; valid while the sink is.
    WarningFn sink() {
        return [this](std::string_view line) { written_.append(line); };
    }
    // Everything written since the last call.
    std::string take() { return std::exchange(written_, std::string()); }

private:
    std::string written_;
};

// The names in a domain of the cache but the launcher's own files beside
// the entries (the fence and its package.json, in the bundle domain).
inline std::vector<std::string> entryNames(const std::string& domain) {
    std::vector<std::string> list = names(domain);
    std::erase_if(list, [](const std::string& n) { return n == "package.json" || n == fenceFileName(); });
    return list;
}

// Each domain of the cache at `root` holds exactly one entry and its lock
// file: no recovery entry, no staging directory.
inline void expectOneEntryPerKey(const std::string& root) {
    for (const char* d : {"runtime-v1", "bundle-v1"}) {
        SCOPED_TRACE(d);
        auto list = entryNames(joinPath({root, d}));
        ASSERT_EQ(list.size(), 2u) << ::testing::PrintToString(list);
        EXPECT_TRUE(isHexKey(list[0])) << list[0];
        EXPECT_EQ(list[1], list[0] + ".lock");
    }
}

// A valid runtime entry or bundle entry for `p`, written by hand at `dir`.
inline void writeRuntimeEntry(const std::string& dir, const TestPayload& p) {
    ASSERT_TRUE(makeDir(dir, 0700));
    writeFile(joinPath({dir, p.m.runtimeFileName}), p.node);
    ASSERT_TRUE(makeDir(joinPath({dir, "lib"}), 0700));
    // The library contents come from the tar, member by member.
    tarReaderForFixture(p.libsTar, [&](const std::string& name, const std::string& data) {
        writeFile(joinPath({dir, "lib", name}), data);
    });
}

inline void writeBundleEntry(const std::string& dir, const TestPayload& p) {
    ASSERT_TRUE(makeDir(dir, 0700));
    writeFile(joinPath({dir, "bundle.js"}), p.bundle);
}

}  // namespace wexil::test

namespace wexil::test {

// Everything under `root`, each path with its kind and mode, identity, size,
// modification and change times, and a file's content: two equal snapshots
// mean nothing under `root` was written, byte for byte.
inline std::map<std::string, std::string> treeSnapshot(const std::string& root) {
    std::map<std::string, std::string> out;
    std::vector<std::string> pending{root};
    while (!pending.empty()) {
        std::string dir = pending.back();
        pending.pop_back();
        for (const std::string& name : names(dir)) {
            std::string path = joinPath({dir, name});
            auto info = lstatPath(path);
            auto stamp = pathStamp(path);
            if (!info || !stamp) {
                out[path] = "?";
                continue;
            }
            std::string line = std::to_string(info->mode) + " " + std::to_string(stamp->device) + ":" +
                               std::to_string(stamp->object) + " " + std::to_string(stamp->size) + " " +
                               std::to_string(stamp->modified) + " " + std::to_string(stamp->changed);
            if (info->isDir()) {
                pending.push_back(path);
            } else if (info->isRegular()) {
                line += " " + readFile(path);
            }
            out[path] = line;
        }
    }
    return out;
}

}  // namespace wexil::test
