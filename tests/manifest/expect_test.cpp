// The checks of a file against its record in the manifest's library table.
#include "manifest/expect.h"

#include <gtest/gtest.h>

#include <span>

#include "support/messages.h"
#include "platform/crypto.h"
#include "support/support.h"

namespace wexil {
namespace {

using test::integrityMessage;
using test::sizeMessage;

std::string sha256Hex(std::string_view s) {
    Sha256Hasher h;
    h.update(std::as_bytes(std::span(s.data(), s.size())));
    return h.hexDigest();
}

std::string message(const Status& s) { return s ? std::string("<ok>") : s.error().message(); }

TEST(VerifyWrittenFile, WrittenFileIsJudgedByWhatWasWritten) {
    test::TempDir tmp;
    std::string path = tmp / "f";
    test::writeFile(path, "12345");
    ExpectedFile want{"f", 5, sha256Hex("12345"), 0600};
    EXPECT_TRUE(verifyWrittenFile(path, want.checksum, {}, 5, want));
    // The size on disk is right, the count written is not.
    EXPECT_EQ(message(verifyWrittenFile(path, want.checksum, {}, 4, want)), sizeMessage(path, 5, 4));
    // Both sizes right, another digest: the one taken while writing.
    std::string other = sha256Hex("other");
    EXPECT_EQ(message(verifyWrittenFile(path, other, {}, 5, want)), integrityMessage(path, want.checksum, other));
    // The size on disk comes first.
    want.size = 6;
    EXPECT_EQ(message(verifyWrittenFile(path, want.checksum, {}, 6, want)), sizeMessage(path, 6, 5));
    // A directory is no regular file.
    EXPECT_EQ(message(verifyWrittenFile(tmp.path(), want.checksum, {}, 6, want)),
              "security warning: " + tmp.path() + " is not a regular file; refusing to execute");
}

}  // namespace
}  // namespace wexil
