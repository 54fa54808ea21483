#include <gtest/gtest.h>

#include <cctype>

#include "support/cache_fixture.h"
#include "support/messages.h"

namespace wexil {
namespace {

using test::integrityMessage;
using test::message;
using test::sizeMessage;

std::string countMessage(const std::string& dir) {
    return "security warning: cache entry " + dir + " has an unexpected file set; refusing to execute";
}
std::string nameMessage(const std::string& dir, const std::string& name) {
    return "security warning: cache entry " + dir + " contains unexpected file \"" + name +
           "\"; refusing to execute";
}
std::string notDirMessage(const std::string& path) {
    return "security warning: cache path " + path + " is not a regular directory; refusing to execute";
}

class VerifyTest : public ::testing::Test {
public:
    void SetUp() override {
        payload = test::makePayload("runtime executable bytes", "console.log(1)\n",
                                    {{"libz.so.1", "zlib"}, {"libssl.so.3", "ssl"}});
        entry = tmp / "entry";
    }
    std::string node() const { return joinPath({entry, payload->m.runtimeFileName}); }
    std::string lib() const { return joinPath({entry, "lib"}); }

    test::TempDir tmp;
    std::unique_ptr<test::TestPayload> payload;
    std::string entry;
};

TEST_F(VerifyTest, ValidRuntimeEntryGivesNodeAndLibrary) {
    test::writeRuntimeEntry(entry, *payload);
    auto got = verifyRuntimeEntry(entry, payload->m);
    ASSERT_TRUE(got) << message(got);
    EXPECT_EQ(got->file, node());
    EXPECT_EQ(got->libraryDir, lib());

    // With an empty table "lib" must be empty and is not reported.
    auto bare = test::makePayload(payload->node, payload->bundle);
    std::string other = tmp / "bare";
    test::writeRuntimeEntry(other, *bare);
    auto plain = verifyRuntimeEntry(other, bare->m);
    ASSERT_TRUE(plain) << message(plain);
    EXPECT_EQ(plain->libraryDir, "");
}

TEST_F(VerifyTest, RuntimeEntryRefusals) {
    struct Row {
        const char* what;
        void (*damage)(VerifyTest&);
        std::string (*expected)(VerifyTest&);
    };
    const Row rows[] = {
        {"no lib",
         [](VerifyTest& t) {
             // "node" itself is broken too: the listing is refused first.
             ASSERT_TRUE(removeAll(t.lib()));
             test::writeFile(t.node(), "x");
         },
         [](VerifyTest& t) { return countMessage(t.entry); }},
        {"stray file instead of lib",
         [](VerifyTest& t) {
             ASSERT_TRUE(removeAll(t.lib()));
             test::writeFile(joinPath({t.entry, "stray"}), "");
         },
         [](VerifyTest& t) { return nameMessage(t.entry, "stray"); }},
        {"runtime name in another case",
         [](VerifyTest& t) {
             // Written under the other name from the start: a rename that
             // only changes case is not one on every file system.
             std::string upper = t.payload->m.runtimeFileName;
             upper[0] = 'N';
             ASSERT_TRUE(removeFile(t.node()));
             test::writeFile(joinPath({t.entry, upper}), t.payload->node);
         },
         [](VerifyTest& t) {
             std::string upper = t.payload->m.runtimeFileName;
             upper[0] = 'N';
             return nameMessage(t.entry, upper);
         }},
        {"lib a regular file",
         [](VerifyTest& t) {
             ASSERT_TRUE(removeAll(t.lib()));
             test::writeFile(t.lib(), "");
         },
         [](VerifyTest& t) { return notDirMessage(t.lib()); }},
        {"runtime one byte short",
         [](VerifyTest& t) { test::writeFile(t.node(), t.payload->node.substr(1)); },
         [](VerifyTest& t) {
             return sizeMessage(t.node(), t.payload->m.expectedRuntimeSize, t.payload->m.expectedRuntimeSize - 1);
         }},
        {"runtime with a changed byte",
         [](VerifyTest& t) {
             std::string changed = t.payload->node;
             changed[3] ^= 1;
             test::writeFile(t.node(), changed);
         },
         [](VerifyTest& t) {
             std::string changed = t.payload->node;
             changed[3] ^= 1;
             return integrityMessage(t.node(), t.payload->m.expectedRuntimeChecksum, test::sha256Hex(changed));
         }},
        {"library directory with a file too many",
         [](VerifyTest& t) { test::writeFile(joinPath({t.lib(), "extra.so"}), ""); },
         [](VerifyTest& t) { return countMessage(t.lib()); }},
        {"library directory with a file replaced",
         [](VerifyTest& t) {
             ASSERT_TRUE(removeFile(joinPath({t.lib(), "libz.so.1"})));
             test::writeFile(joinPath({t.lib(), "libz.so.2"}), "zlib");
         },
         [](VerifyTest& t) { return nameMessage(t.lib(), "libz.so.2"); }},
        {"library file changed",
         [](VerifyTest& t) { test::writeFile(joinPath({t.lib(), "libssl.so.3"}), "SSL"); },
         [](VerifyTest& t) {
             return integrityMessage(joinPath({t.lib(), "libssl.so.3"}), test::sha256Hex("ssl"),
                                     test::sha256Hex("SSL"));
         }},
        {"upper-case expected digest",
         [](VerifyTest& t) {
             for (char& c : t.payload->m.expectedRuntimeChecksum) c = static_cast<char>(std::toupper(c));
         },
         [](VerifyTest& t) {
             return integrityMessage(t.node(), t.payload->m.expectedRuntimeChecksum, test::sha256Hex(t.payload->node));
         }},
        {"table name not plain",
         [](VerifyTest& t) { t.payload->m.expectedLibraryFiles[1].name = "../libssl.so.3"; },
         [](VerifyTest&) {
             return std::string(
                 "security warning: invalid embedded runtime library name \"../libssl.so.3\"; refusing to execute");
         }},
        {"table name twice",
         [](VerifyTest& t) { t.payload->m.expectedLibraryFiles[1].name = "libz.so.1"; },
         [](VerifyTest&) {
             return std::string(
                 "security warning: duplicate embedded runtime library \"libz.so.1\"; refusing to execute");
         }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        SetUp();
        test::writeRuntimeEntry(entry, *payload);
        r.damage(*this);
        auto got = verifyRuntimeEntry(entry, payload->m);
        EXPECT_EQ(message(got), r.expected(*this));
        ASSERT_TRUE(removeAll(entry));
    }
}

TEST_F(VerifyTest, RuntimeThatIsADirectoryFailsTheSafeOpen) {
    test::writeRuntimeEntry(entry, *payload);
    ASSERT_TRUE(removeFile(node()));
    ASSERT_TRUE(makeDir(node(), 0700));
    auto got = verifyRuntimeEntry(entry, payload->m);
    ASSERT_FALSE(got);
    std::string prefix = "security warning: cannot safely open " + node() + ": ";
    EXPECT_EQ(got.error().message().substr(0, prefix.size()), prefix) << message(got);
    EXPECT_TRUE(got.error().message().ends_with("; refusing to execute"));
    ASSERT_NE(got.error().cause(), nullptr);
}

TEST_F(VerifyTest, BundleEntry) {
    test::writeBundleEntry(entry, *payload);
    auto got = verifyBundleEntry(entry, payload->m);
    ASSERT_TRUE(got) << message(got);
    EXPECT_EQ(got->file, joinPath({entry, "bundle.js"}));
    EXPECT_EQ(got->libraryDir, "");

    // A second, empty file is refused by the count alone.
    test::writeFile(joinPath({entry, "a"}), "");
    EXPECT_EQ(message(verifyBundleEntry(entry, payload->m)), countMessage(entry));
}

}  // namespace
}  // namespace wexil
