/*
 * Checks the Windows side of environment access: names in any case, empty values, text that is not
 * valid UTF-16, long values and the cache directory. Variables are set through the wide API and
 * read back through getEnv, so the conversion to bytes is tested as well.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <optional>

#include "platform/env.h"
#include "platform/fs.h"

namespace wexil {
namespace {

class ScopedEnv {
public:
    ScopedEnv(const wchar_t* name, const wchar_t* value) : name_(name) {
        wchar_t buf[4096];
        DWORD n = ::GetEnvironmentVariableW(name, buf, 4096);
        if (n > 0 && n < 4096) old_ = std::wstring(buf, n);
        ::SetEnvironmentVariableW(name, value);
    }
    // A null value deletes the variable, which is how one that was absent before is restored.
    ~ScopedEnv() { ::SetEnvironmentVariableW(name_, old_ ? old_->c_str() : nullptr); }

private:
    const wchar_t* name_;
    std::optional<std::wstring> old_;
};

TEST(Env, NamesIgnoreCaseAndEmptyIsNotUnset) {
    ScopedEnv v(L"WexilMixedCase", L"value");
    EXPECT_EQ(getEnv("WEXILMIXEDCASE"), "value");
    EXPECT_EQ(getEnv("wexilmixedcase"), "value");
    ScopedEnv e(L"WEXIL_EMPTY_VALUE", L"");
    EXPECT_EQ(getEnv("WEXIL_EMPTY_VALUE"), "");
}

TEST(Env, LoneSurrogatesAndLongValuesRoundTrip) {
    // 0xD800 is followed by 'b' and so stays a lone surrogate, three bytes long; 0xD83D 0xDE00 is
    // a valid pair and becomes one four-byte character.
    const wchar_t raw[] = {L'a', 0xD800, L'b', 0xD83D, 0xDE00, 0};
    ScopedEnv v(L"WEXIL_WTF8", raw);
    // The literal is split because 'b' is a hex digit and would otherwise be read as part of \x80.
    const std::string want = "a\xed\xa0\x80" "b\xf0\x9f\x98\x80";
    EXPECT_EQ(getEnv("WEXIL_WTF8"), want);
    auto list = environmentList();
    EXPECT_NE(std::find(list.begin(), list.end(), "WEXIL_WTF8=" + want), list.end());

    std::wstring big(5000, L'x');
    ScopedEnv b(L"WEXIL_BIG", big.c_str());
    EXPECT_EQ(getEnv("WEXIL_BIG"), std::string(5000, 'x'));
}

TEST(UserCacheDir, LocalAppData) {
    {
        ScopedEnv v(L"LocalAppData", L"C:\\Users\\u\\AppData\\Local");
        auto d = userCacheDir();
        ASSERT_TRUE(d) << d.error().message();
        EXPECT_EQ(*d, "C:\\Users\\u\\AppData\\Local");
    }
    // An empty value and a missing variable must give the same error.
    for (const wchar_t* value : {L"", static_cast<const wchar_t*>(nullptr)}) {
        ScopedEnv v(L"LocalAppData", value);
        auto d = userCacheDir();
        ASSERT_FALSE(d);
        EXPECT_EQ(d.error().message(), "%LocalAppData% is not defined");
    }
}

}  // namespace
}  // namespace wexil
