/*
 * Checks on POSIX how the cache directory is chosen from XDG_CACHE_HOME and HOME, and that getEnv
 * sees values set at run time. The tests change the real process environment through scoped
 * guards, which put the former state back even when an ASSERT leaves the test early.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>

#include "platform/env.h"
#include "platform/fs.h"

namespace wexil {
namespace {

// Sets or unsets a variable for one scope and restores it afterwards.
class ScopedEnv {
public:
    // old_ is read in the initializer list, before apply() changes the variable. Only the name
    // pointer is kept, so the name must outlive the guard.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name), old_(getEnv(name)) { apply(value); }
    ~ScopedEnv() { apply(old_); }

private:
    void apply(const std::optional<std::string>& v) {
        // No value means unset, which differs from set but empty.
        if (v) {
            ::setenv(name_, v->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    const char* name_;
    std::optional<std::string> old_;
};

struct CacheDirCase {
    const char* name;
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    // Exactly one of want and error is non-null in each case, and the test picks its branch by
    // want.
    const char* want;   // the directory, or
    const char* error;  // the error's text
};

const CacheDirCase cacheDirCases[] = {
    {"xdg absolute", "/x/cache", "/home/u", "/x/cache", nullptr},
    {"xdg relative falls back to home", "rel/cache", "/home/u", "/home/u/.cache", nullptr},
    {"xdg empty falls back to home", "", "/home/u/", "/home/u/.cache", nullptr},
    {"xdg unset", std::nullopt, "/home/u", "/home/u/.cache", nullptr},
    {"neither", std::nullopt, std::nullopt, nullptr, "neither $XDG_CACHE_HOME nor $HOME is defined"},
    {"home empty", "relative", "", nullptr, "neither $XDG_CACHE_HOME nor $HOME is defined"},
    {"home relative", std::nullopt, "home/u", nullptr, "$HOME is not an absolute path"},
};

TEST(UserCacheDir, XdgThenHome) {
    for (const auto& c : cacheDirCases) {
        SCOPED_TRACE(c.name);
        // Both variables are set or removed for every case, so the values of the machine running
        // the test cannot affect the result.
        ScopedEnv xdg("XDG_CACHE_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        auto d = userCacheDir();
        if (c.want != nullptr) {
            ASSERT_TRUE(d) << d.error().message();
            EXPECT_EQ(*d, c.want);
        } else {
            ASSERT_FALSE(d);
            EXPECT_EQ(d.error().message(), c.error);
        }
    }
}

TEST(Env, SetValuesAreSeen) {
    ScopedEnv v("WEXIL_PLATFORM_TEST", "a=b \xc3\xa9");
    EXPECT_EQ(getEnv("WEXIL_PLATFORM_TEST"), "a=b \xc3\xa9");
    ScopedEnv e("WEXIL_PLATFORM_EMPTY", "");
    EXPECT_EQ(getEnv("WEXIL_PLATFORM_EMPTY"), "");
}

}  // namespace
}  // namespace wexil
