// Copies of the prebuilt Windows launcher given a WEXIL resource through
// the system's resource updater, some of them broken.
#include "support/prebuilt.h"

namespace wexil::test {
namespace {

TEST(PrebuiltLauncher, ResourcePayloadsOneLineEachAndNothingMade) {
    PayloadSpec version1 = goodPayload();
    version1.version = 1;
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
        {"a payload of the version before, without pieces", writePayload(version1), damagedPayloadLine("unsupported version 1")},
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
        ASSERT_TRUE(withPayload(prebuiltLauncher, copy, c.payload));
        expectOneLineAndNothingMade(copy, c.line);
    }
}

}  // namespace
}  // namespace wexil::test
