// Running a launcher that carries no application: the prebuilt one, or a
// copy with a damaged payload put in the target's way.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/payload_writer.h"
#include "platform/fs.h"
#include "platform/image.h"
#include "support/process.h"
#include "support/support.h"

namespace wexil::test {

inline const std::string prebuiltLauncher = WEXIL_PREBUILT_LAUNCHER;

inline std::string noApplicationLine() {
    return "this launcher carries no application; make one with: npx wexil pack --help\n";
}

inline std::string damagedPayloadLine(const std::string& reason) {
    return "this launcher carries no application (damaged payload: " + reason +
           "); make one with: npx wexil pack --help\n";
}

// A copy of the launcher `from` at `to` carrying `payload` where the
// target keeps it: appended with its trailer (Linux, made executable), or
// as the WEXIL resource through the system's resource updater (Windows).
::testing::AssertionResult withPayload(const std::string& from, const std::string& to, const std::string& payload);

// A payload the reader takes, for this target.
inline PayloadSpec goodPayload() {
    PayloadSpec s;
    s.target = std::string(ownTarget());
    s.runtimeOptions = {"--flag"};
    return s;
}

// Runs `launcher` with the home, the user cache and the runtime cache all
// in one empty directory, and checks that it ends with code 1, no output
// and exactly `errorLine`, leaving the directory empty.
inline void expectOneLineAndNothingMade(const std::string& launcher, const std::string& errorLine) {
    TempDir home;
    ProgramRun run;
    run.args = {"--version"};
    run.env = {{"HOME", home.path()},
               {"XDG_CACHE_HOME", home.path()},
               {"LOCALAPPDATA", home.path()},
               {"WEXIL_RUNTIME_CACHE_DIR", home / "wexil"}};
    ProgramEnd end = runProgram(launcher, run);
    EXPECT_FALSE(end.signalled);
    EXPECT_EQ(end.code, 1u);
    EXPECT_EQ(end.out, "");
    EXPECT_EQ(end.err, errorLine);
    auto left = listDir(home.path());
    ASSERT_TRUE(left) << left.error().message();
    EXPECT_EQ(*left, std::vector<std::string>{});
}

// A payload whose runtime blob's digest is wrong: the reader takes it, and
// the launcher's first check refuses it.
inline std::pair<std::string, std::string> payloadFailingItsBlobCheck() {
    PayloadSpec s = goodPayload();
    s.runtime.compressedChecksum = std::string(64, '0');
    return {writePayload(s), "security warning: the embedded node runtime archive failed its integrity check (expected " +
                                 std::string(64, '0') + ", got " + sha256Of(s.runtime.bytes) +
                                 "); refusing to execute\n"};
}

}  // namespace wexil::test
