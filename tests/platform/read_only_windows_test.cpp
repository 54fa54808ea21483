// makeTreeReadOnly on Windows: what the folders' access lists let the
// current user do, by the system's own access check, and what a create in
// them meets. Wine keeps the lists but does not enforce them on files, so
// under Wine the create is not tried (the reason is printed).
#include <windows.h>

#include <gtest/gtest.h>

#include <iostream>
#include <vector>

#include "platform/fs.h"
#include "platform/read_only.h"
#include "platform/wide_windows.h"
#include "support/support.h"

namespace wexil {
namespace {

// Whether the access list of `path` grants `wanted` to this process's user.
::testing::AssertionResult grants(const std::string& path, DWORD wanted, bool& granted) {
    const std::wstring w = wideString(path);
    const SECURITY_INFORMATION what = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    DWORD size = 0;
    (void)::GetFileSecurityW(w.c_str(), what, nullptr, 0, &size);
    std::vector<std::uint64_t> sd((size + 7) / 8 + 1);
    if (!::GetFileSecurityW(w.c_str(), what, sd.data(), static_cast<DWORD>(sd.size() * 8), &size)) {
        return ::testing::AssertionFailure() << "GetFileSecurityW " << path << ": " << ::GetLastError();
    }
    HANDLE process = nullptr, token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &process) ||
        !::DuplicateToken(process, SecurityImpersonation, &token)) {
        return ::testing::AssertionFailure() << "token: " << ::GetLastError();
    }
    OwnedHandle own(process), impersonation(token);
    GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
    PRIVILEGE_SET privileges{};
    DWORD privilegesSize = sizeof privileges;
    DWORD allowed = 0;
    BOOL status = FALSE;
    if (!::AccessCheck(sd.data(), token, wanted, &mapping, &privileges, &privilegesSize, &allowed, &status)) {
        return ::testing::AssertionFailure() << "AccessCheck " << path << ": " << ::GetLastError();
    }
    granted = status != FALSE;
    return ::testing::AssertionSuccess();
}

TEST(MakeTreeReadOnlyWindows, FoldersDenyNewChildrenAndDeletionOfThem) {
    test::TempDir tmp;
    const std::string top = tmp / "tree";
    ASSERT_TRUE(makePrivateDir(top));
    ASSERT_TRUE(makeDir(joinPath({top, "node_modules"}), 0700));
    test::writeFile(joinPath({top, "node_modules", "index.js"}), "1");
    ASSERT_TRUE(makeTreeReadOnly(top));

    struct Right {
        const char* what;
        DWORD mask;
        bool granted;
    };
    const Right rights[] = {
        {"add a file", FILE_ADD_FILE, false},
        {"add a folder", FILE_ADD_SUBDIRECTORY, false},
        {"delete a child", FILE_DELETE_CHILD, false},
        {"list and traverse", FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES, true},
        {"delete the folder itself", DELETE, true},
    };
    const bool wine = test::underWine();
    for (const std::string& folder : {top, joinPath({top, "node_modules"})}) {
        SCOPED_TRACE(folder);
        for (const Right& r : rights) {
            SCOPED_TRACE(r.what);
            bool granted = !r.granted;
            ASSERT_TRUE(grants(folder, r.mask, granted));
            EXPECT_EQ(granted, r.granted);
        }
        const std::string made = joinPath({folder, ".cache"});
        if (wine) {
            std::cout << "note: a create in " << folder << " not tried: Wine does not enforce access lists on files\n";
            continue;
        }
        auto created = createExclusive(made, 0600);
        ASSERT_FALSE(created) << made << " was created";
        EXPECT_TRUE(created.error().isPermission()) << created.error().message();
        EXPECT_EQ(created.error().code(), ERROR_ACCESS_DENIED);
    }
    // The file keeps its own DELETE right, through which removeAll works.
    bool deletable = false;
    ASSERT_TRUE(grants(joinPath({top, "node_modules", "index.js"}), DELETE, deletable));
    EXPECT_TRUE(deletable);
    ASSERT_TRUE(removeAll(top));
    EXPECT_TRUE(lstatPath(top).error().isNotFound());
}

}  // namespace
}  // namespace wexil
