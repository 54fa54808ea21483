// The Windows process layer: exit codes of all 32 bits, notification
// delivery, which Windows does not support, and the registration, which
// therefore starts no relay thread.
#include "platform/process.h"

#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <set>

#include "support/support.h"

namespace wexil {
namespace {

TEST(WaitChild, ReportsAll32BitsOfTheExitCode) {
    std::string fake = test::helperPath("fake_runtime");
    for (std::uint32_t code : {0u, 3u, 0xC0000005u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(code);
        auto child = startChild({fake, {fake, "--quiet", "--exit=" + std::to_string(code)}, {}});
        ASSERT_TRUE(child) << child.error().message();
        auto ending = waitChild(*child);
        ASSERT_TRUE(ending);
        EXPECT_EQ(ending->how, ChildExit::Kind::exited);
        EXPECT_EQ(ending->code, code);
    }
}

TEST(DeliverNotification, IsNotSupported) {
    std::string fake = test::helperPath("fake_runtime");
    auto child = startChild({fake, {fake, "--quiet"}, {}});
    ASSERT_TRUE(child);
    auto delivered = deliverNotification(*child, Notification::interrupt);
    ASSERT_FALSE(delivered);
    EXPECT_EQ(delivered.error().message(), "not supported by windows");
    ASSERT_TRUE(waitChild(*child));
}

// The ids of this process's threads, as the system lists them.
std::set<DWORD> ownThreads() {
    std::set<DWORD> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return ids;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ids.insert(entry.th32ThreadID);
    }
    CloseHandle(snapshot);
    return ids;
}

// A thread of the launcher's own would end as the launcher ends, and under
// Wine 8 one ending by itself while the process ends can kill the process
// by SIGSEGV. With nothing to relay, the registration makes none.
TEST(NotificationRegistration, StartsNoThread) {
    std::string fake = test::helperPath("fake_runtime");
    auto child = startChild({fake, {fake, "--quiet"}, {}});
    ASSERT_TRUE(child) << child.error().message();
    std::set<DWORD> before = ownThreads();
    ASSERT_TRUE(before.contains(GetCurrentThreadId()));
    {
        NotificationRegistration registration;
        registration.startRelay(*child);
        EXPECT_EQ(ownThreads(), before);
    }
    ASSERT_TRUE(waitChild(*child));
}

}  // namespace
}  // namespace wexil
