#include "support/support.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/crypto.h"
#include "platform/fs.h"

namespace wexil::test {

const std::vector<std::string> awkwardArguments = {
    "",
    " ",
    "a b",
    "\t",
    "x\ty",
    R"(")",
    R"(say "hi")",
    R"(\)",
    R"(\\)",
    R"(a\"b)",
    R"(a\\"b)",
    R"(ends with\)",
    R"(ends with\\)",
    R"(C:\dir with space\)",
    R"(\\server\share)",
    "\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
    R"(""")",
    "--flag=a b",
};

std::string helperPath(const std::string& name) {
    return std::string(WEXIL_TEST_BIN_DIR) + pathSeparator + name + WEXIL_EXE_SUFFIX;
}

TempDir::TempDir() {
    std::array<unsigned char, 8> raw{};
    auto r = randomBytes(std::as_writable_bytes(std::span(raw)));
    if (!r) ADD_FAILURE() << "random: " << r.error().message();
    std::string name = "t-" + hexEncode(raw);
    path_ = std::string(WEXIL_TEST_TMP_DIR) + pathSeparator + name;
    posixPath_ = std::string(WEXIL_TEST_POSIX_TMP_DIR) + "/" + name;
    auto made = makeDirAll(path_, 0700);
    if (!made) ADD_FAILURE() << "cannot make " << path_ << ": " << made.error().message();
}

TempDir::~TempDir() {
    // The cache tests leave read-only or link-filled trees; removeAll never
    // follows links, so a planted link cannot empty anything outside.
    (void)removeAll(path_);
}

std::string TempDir::operator/(const std::string& name) const {
    return path_ + pathSeparator + name;
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(out) << "cannot write " << path;
    out << content;
    out.close();
    ASSERT_TRUE(out) << "cannot write " << path;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "";
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace wexil::test
