// Copies of the prebuilt Windows launcher given a WEXIL resource through
// the system's resource updater, some of them broken.
#include <windows.h>

#include "support/prebuilt.h"
#include "platform/utf16.h"

namespace wexil::test {
namespace {

std::wstring wide(const std::string& s) {
    std::u16string w = toUtf16(s);
    return std::wstring(w.begin(), w.end());
}

::testing::AssertionResult withResource(const std::string& from, const std::string& to, const std::string& payload) {
    if (!::CopyFileW(wide(from).c_str(), wide(to).c_str(), TRUE))
        return ::testing::AssertionFailure() << "CopyFileW: " << ::GetLastError();
    HANDLE h = ::BeginUpdateResourceW(wide(to).c_str(), FALSE);
    if (h == nullptr) return ::testing::AssertionFailure() << "BeginUpdateResourceW: " << ::GetLastError();
    // RT_RCDATA, language neutral, as the packer writes it.
    if (!::UpdateResourceW(h, MAKEINTRESOURCEW(10), L"WEXIL", MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL),
                           const_cast<char*>(payload.data()), static_cast<DWORD>(payload.size()))) {
        DWORD code = ::GetLastError();
        ::EndUpdateResourceW(h, TRUE);
        return ::testing::AssertionFailure() << "UpdateResourceW: " << code;
    }
    if (!::EndUpdateResourceW(h, FALSE)) return ::testing::AssertionFailure() << "EndUpdateResourceW: " << ::GetLastError();
    return ::testing::AssertionSuccess();
}

TEST(PrebuiltLauncher, ResourcePayloadsOneLineEachAndNothingMade) {
    PayloadSpec version2 = goodPayload();
    version2.version = 2;
    PayloadSpec otherTarget = goodPayload();
    otherTarget.target = "linux-amd64";
    const std::string good = writePayload(goodPayload());
    auto [failingBlob, blobWarning] = payloadFailingItsBlobCheck();
    struct Resource {
        const char* what;
        std::string payload;
        std::string line;
    };
    const Resource cases[] = {
        {"a payload of another version", writePayload(version2), damagedPayloadLine("unsupported version 2")},
        {"a payload of another target", writePayload(otherTarget),
         damagedPayloadLine("target \"linux-amd64\" is not this launcher's \"windows-amd64\"")},
        {"a payload with a byte too many", good + "x",
         damagedPayloadLine("totalSize " + std::to_string(good.size()) + " differs from the payload's " +
                            std::to_string(good.size() + 1) + " bytes")},
        {"a payload whose runtime fails its check", failingBlob, blobWarning},
    };
    for (const Resource& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string copy = dir / "app.exe";
        ASSERT_TRUE(withResource(prebuiltLauncher, copy, c.payload));
        expectOneLineAndNothingMade(copy, c.line);
    }
}

}  // namespace
}  // namespace wexil::test
