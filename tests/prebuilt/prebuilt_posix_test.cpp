// Copies of the prebuilt Linux launcher with bytes appended the way the
// packer appends a payload, some of them broken.
#include <sys/stat.h>

#include "support/prebuilt.h"

namespace wexil::test {
namespace {

void putTrailer(std::string& file, std::uint64_t offset, std::uint64_t size) {
    putLe(file, offset, 8);
    putLe(file, size, 8);
    file += "WEXILEND";
}

TEST(PrebuiltLauncher, AppendedPayloadsOneLineEachAndNothingMade) {
    const std::string launcher = readFile(prebuiltLauncher);
    ASSERT_GT(launcher.size(), 4096u);
    const std::string good = writePayload(goodPayload());
    PayloadSpec version1 = goodPayload();
    version1.version = 1;
    PayloadSpec otherTarget = goodPayload();
    otherTarget.target = "windows-amd64";
    const std::uint64_t aligned = (launcher.size() + 4095) / 4096 * 4096;
    auto [failingBlob, blobWarning] = payloadFailingItsBlobCheck();

    struct Appended {
        const char* what;
        std::string file;
        std::string line;
    };
    std::string unaligned = launcher + std::string(16, '\0') + good;
    putTrailer(unaligned, launcher.size() + 16, good.size());
    std::string shortRange = appendPayload(launcher, good);
    shortRange.replace(shortRange.size() - 16, 8, std::string("\xff\xff\xff\xff\xff\xff\xff\xff", 8));
    const Appended cases[] = {
        {"random bytes, no trailer", launcher + std::string(100, 'x'), noApplicationLine()},
        {"a payload of the version before, without pieces", appendPayload(launcher, writePayload(version1)),
         damagedPayloadLine("unsupported version 1")},
        {"a payload of another target", appendPayload(launcher, writePayload(otherTarget)),
         damagedPayloadLine("target \"windows-amd64\" is not this launcher's " + quote(ownTarget()))},
        {"a payload cut short", appendPayload(launcher, good.substr(0, good.size() - 1)),
         damagedPayloadLine("totalSize " + std::to_string(good.size()) + " differs from the payload's " +
                            std::to_string(good.size() - 1) + " bytes")},
        {"a payload off the page boundary", unaligned,
         damagedPayloadLine("the payload offset " + std::to_string(launcher.size() + 16) +
                            " is not a multiple of 4096")},
        {"a trailer whose range is too long", shortRange,
         damagedPayloadLine("the trailer's range (offset " + std::to_string(aligned) + ", size " +
                            std::to_string(UINT64_MAX) + ") does not end at the trailer (" +
                            std::to_string(aligned + good.size()) + ")")},
        {"a payload whose runtime fails its check", appendPayload(launcher, failingBlob), blobWarning},
    };
    for (const Appended& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string copy = dir / "app";
        writeFile(copy, c.file);
        ASSERT_EQ(::chmod(copy.c_str(), 0755), 0);
        expectOneLineAndNothingMade(copy, c.line);
    }
}

}  // namespace
}  // namespace wexil::test
