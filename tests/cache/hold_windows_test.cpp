// Windows keeps a verified file as it is while the launcher holds it open
// (shared for reading only), and a cache root made by the launcher lets in
// the user, SYSTEM and the Administrators alone, whatever the folder above
// it allows.
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <set>
#include <string>
#include <vector>

#include "support/cache_fixture.h"
#include "launcher/run.h"
#include "platform/lock.h"
#include "platform/utf16.h"

namespace wexil {
namespace {

using test::message;

std::wstring wide(const std::string& s) {
    std::u16string u = toUtf16(s);
    return std::wstring(u.begin(), u.end());
}

// What another process could do to the file at `path` now.
struct Tampering {
    bool write, remove, rename;
};

Tampering tryTampering(const std::string& path) {
    Tampering t{};
    HANDLE h = ::CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
    t.write = h != INVALID_HANDLE_VALUE;
    if (t.write) ::CloseHandle(h);
    std::string moved = path + ".moved";
    t.rename = ::MoveFileExW(wide(path).c_str(), wide(moved).c_str(), 0) != 0;
    if (t.rename) ::MoveFileExW(wide(moved).c_str(), wide(path).c_str(), 0);
    t.remove = ::DeleteFileW(wide(path).c_str()) != 0;
    return t;
}

class HoldTest : public ::testing::Test {
public:
    void SetUp() override {
        payload = test::makePayload("the runtime", "the bundle", {{"libz.dll", "zlib", 0755}});
        root = tmp / "cache";
        test::setEnvVar("WEXIL_RUNTIME_CACHE_DIR", root);
    }
    test::TempDir tmp;
    test::EnvGuard env{"WEXIL_RUNTIME_CACHE_DIR"};
    std::unique_ptr<test::TestPayload> payload;
    std::string root;
};

// On every way to a verified entry (built now, found by a fresh look, found
// by the look made ahead), each file its verification hashed can be neither
// written, renamed nor deleted until the entry is let go.
TEST_F(HoldTest, VerifiedFilesStayAsTheyAreWhileTheEntryLives) {
    auto cache = openCache(payload->m);
    ASSERT_TRUE(cache) << message(cache);
    std::atomic<bool> cancel{false};
    struct Way {
        const char* what;
        bool probe;
    };
    constexpr Way ways[] = {{"built now", false}, {"found by a fresh look", false}, {"found by the look ahead", true}};
    for (const Way& w : ways) {
        SCOPED_TRACE(w.what);
        EntryProbe runtimeLook, bundleLook;
        if (w.probe) {
            runtimeLook = probeRuntime(payload->m, cancel);
            bundleLook = probeBundle(payload->m, cancel);
        }
        std::vector<std::string> files;
        {
            auto runtime = ensureRuntime(*cache, payload->m, test::WarningSink().sink(), &runtimeLook);
            ASSERT_TRUE(runtime) << message(runtime);
            auto bundle = ensureBundleEntry(*cache, payload->m, test::WarningSink().sink(), &bundleLook);
            ASSERT_TRUE(bundle) << message(bundle);
            files = {runtime->executable, joinPath({runtime->libraryDir, "libz.dll"}), bundle->file};
            auto count = [](const auto& e) { return e.held ? e.held->size() : 0; };
            EXPECT_EQ(count(*runtime) + count(*bundle), 3u);
            runtimeLook = {};
            bundleLook = {};
            for (const std::string& f : files) {
                SCOPED_TRACE(f);
                Tampering t = tryTampering(f);
                EXPECT_FALSE(t.write);
                EXPECT_FALSE(t.rename);
                EXPECT_FALSE(t.remove);
            }
            // Reading, as the runtime and the loader do, is still allowed.
            EXPECT_EQ(test::readFile(bundle->file), "the bundle");
        }
        // Let go: the files are free again (the check above can fail).
        for (const std::string& f : files) {
            SCOPED_TRACE(f);
            Tampering t = tryTampering(f);
            EXPECT_TRUE(t.write);
            EXPECT_TRUE(t.rename);
        }
    }
}

// The root is made with a protected list: the user, SYSTEM and the
// Administrators with full control, inherited by what is made inside, and
// nothing inherited from the folder above.
TEST_F(HoldTest, RootIsMadeWithAProtectedAccessList) {
    auto cache = openCache(payload->m);
    ASSERT_TRUE(cache) << message(cache);
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_EQ(::GetNamedSecurityInfoW(wide(root).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                      &dacl, nullptr, &sd),
              ERROR_SUCCESS);
    if (test::underWine()) {
        std::string list = "?";
        LPWSTR text = nullptr;
        if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                                   &text, nullptr)) {
            std::wstring w(text);
            list.assign(w.begin(), w.end());
            ::LocalFree(text);
        }
        ::LocalFree(sd);
        GTEST_SKIP() << "Wine keeps no access lists: it makes one up from the Unix mode bits whatever was given "
                        "at creation (read back: "
                     << list << ")";
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(::GetSecurityDescriptorControl(sd, &control, &revision));
    EXPECT_NE(control & SE_DACL_PROTECTED, 0) << "the list inherits from the folder above";
    ASSERT_NE(dacl, nullptr);

    HANDLE token = nullptr;
    ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
    std::vector<unsigned char> user(256);
    DWORD size = 0;
    ASSERT_TRUE(::GetTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size()), &size));
    ::CloseHandle(token);
    LPWSTR userSid = nullptr;
    ASSERT_TRUE(::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &userSid));
    const std::set<std::wstring> wanted{userSid, L"S-1-5-18", L"S-1-5-32-544"};
    ::LocalFree(userSid);

    std::set<std::wstring> granted;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        ASSERT_TRUE(::GetAce(dacl, i, &ace));
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        ASSERT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE) << "entry " << i;
        EXPECT_EQ(allowed->Mask & FILE_ALL_ACCESS, static_cast<DWORD>(FILE_ALL_ACCESS)) << "entry " << i;
        EXPECT_EQ(allowed->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
                  OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)
            << "entry " << i;
        LPWSTR sid = nullptr;
        ASSERT_TRUE(::ConvertSidToStringSidW(&allowed->SidStart, &sid));
        granted.insert(sid);
        ::LocalFree(sid);
    }
    ::LocalFree(sd);
    EXPECT_EQ(dacl->AceCount, 3u);
    EXPECT_TRUE(granted == wanted);
}

}  // namespace
}  // namespace wexil
