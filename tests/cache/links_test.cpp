// Removal inside a staging directory that holds a directory link, planted
// from the build machine by the cache_plant_links CTest fixture: on Windows
// the link is a reparse point, which must be removed as itself and never
// entered.
#include <gtest/gtest.h>

#include "support/cache_fixture.h"
#include "platform/safe_open.h"

namespace wexil {
namespace {

TEST(CacheLinks, PruningNeverEntersALink) {
    const std::string base = std::string(WEXIL_TEST_TMP_DIR) + pathSeparator + "cache-links";
    const std::string key(64, '7');
    const std::string domain = joinPath({base, "domain"});
    const std::string outside = joinPath({base, "outside"});
    if (!getEnv("WEXIL_CACHE_LINKS_PLANTED")) GTEST_SKIP() << "runs as the CTest test cache_links, after its fixture";
    ASSERT_TRUE(test::exists(joinPath({domain, key + ".staging-1"}))) << "the planted tree is missing";
    ASSERT_EQ(test::readFile(joinPath({outside, "keep"})), "keep\n");
    auto link = hasReparsePoint(joinPath({domain, key + ".staging-1", "dirlink"}));
    ASSERT_TRUE(link) << test::message(link);
    EXPECT_EQ(*link, ReparseState::reparsePoint) << "the planted link does not read as a link or reparse point";

    auto pruned = pruneKeyStaging(domain, key);

    // Whatever happened to the links, what they point at is whole.
    EXPECT_EQ(test::readFile(joinPath({outside, "keep"})), "keep\n");
    EXPECT_EQ(test::readFile(joinPath({outside, "sub", "keep"})), "keep\n");
    if (test::underWine()) {
        GTEST_SKIP() << "Wine removes the target of a link instead of the link itself, so the link's own removal "
                        "cannot be checked here (result: " << test::message(pruned) << ")";
    }
    EXPECT_TRUE(pruned) << test::message(pruned);
    EXPECT_TRUE(test::names(domain).empty());
}

}  // namespace
}  // namespace wexil
