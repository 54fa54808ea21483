// Fuzz target: unpacking the runtime library archive (extractRuntimeLibs in
// src/unpack/inflate.cpp) into a fresh directory per input.
//
// The first input byte holds options, the rest is the tar archive. The
// harness gzips the archive and makes a manifest whose digest and size
// match it, and whose library table lists the archive's regular members
// (name, size, SHA-256), so that unpacking gets past the archive's own
// checks. The options then spoil the table: bit 0 drops its last row, bit 1
// changes the first row's digest, bit 2 adds a row no member has, bit 3
// leaves out names that are not plain file names.
//
// Properties, checked on every input (a violation aborts):
//   1. Nothing is created outside the library directory <entry>/lib: the
//      whole scratch tree (<entry> sits eight directories deep in it, so a
//      name climbing out lands inside) holds afterwards only the directories
//      leading to <entry>/lib and, in lib, regular files named in the table.
//      No link is created anywhere.
//   2. On success every table row is in lib with exactly the member's bytes,
//      and the result is the lib directory (or "" for an empty table).
#include <zlib.h>

#include <filesystem>
#include <map>
#include <set>

#include "fuzz.h"
#include "unpack/inflate.h"
#include "unpack/tar.h"
#include "platform/crypto.h"
#include "scratch.h"

using namespace wexil;
using wexil::fuzz::check;
namespace fs = std::filesystem;

namespace {

std::string gzip(std::string_view in) {
    z_stream z{};
    if (deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
    std::string out(deflateBound(&z, in.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string sha256(std::string_view s) {
    Sha256Hasher h;
    h.update(fuzz::bytes(s));
    return h.hexDigest();
}

bool plainName(std::string_view s) {
    return !s.empty() && s != "." && s != ".." && s.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

std::string readFile(const fs::path& p) {
    std::string out;
    std::FILE* f = std::fopen(p.c_str(), "rb");
    if (f == nullptr) return "<unreadable>";
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    unsigned options = data[0];
    std::string tar(fuzz::text(data + 1, size - 1));

    // The table from the archive's regular members, first of each name.
    BuildManifest m;
    std::map<std::string, std::string> contents;
    TarReader reader(fuzz::bytes(tar));
    for (auto next = reader.next(); next && *next; next = reader.next()) {
        const TarMember& h = **next;
        if (h.type != tarTypeRegular || contents.contains(h.name)) continue;
        if ((options & 8) && !plainName(h.name)) continue;
        std::string bytes(reinterpret_cast<const char*>(h.data.data()), h.data.size());
        m.expectedLibraryFiles.push_back({h.name, h.size, sha256(bytes), 0700});
        contents[h.name] = bytes;
    }
    if ((options & 1) && !m.expectedLibraryFiles.empty()) m.expectedLibraryFiles.pop_back();
    if ((options & 2) && !m.expectedLibraryFiles.empty()) m.expectedLibraryFiles[0].checksum = std::string(64, '0');
    if (options & 4) m.expectedLibraryFiles.push_back({"missing.so", 1, std::string(64, '0'), 0700});

    std::string compressed = gzip(tar);
    m.librariesCompressed = fuzz::bytes(compressed);
    m.expectedLibrariesChecksum = sha256(tar);
    m.expectedLibrariesSize = static_cast<std::int64_t>(tar.size());

    const fs::path root = fuzz::scratchDir() / "tree";
    fs::remove_all(root);
    fs::path entry = root / "1/2/3/4/5/6/7/8/entry";
    fs::create_directories(entry);
    const fs::path lib = entry / "lib";

    auto result = extractRuntimeLibs(entry.string(), m);

    std::set<std::string> named;
    for (const auto& row : m.expectedLibraryFiles) named.insert(row.name);
    std::set<fs::path> ancestors;
    for (fs::path p = lib; p != root; p = p.parent_path()) ancestors.insert(p);
    std::set<std::string> present;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& p = it->path();
        auto status = fs::symlink_status(p);
        check(!fs::is_symlink(status), "no link is created");
        if (ancestors.contains(p)) {
            check(fs::is_directory(status), "the path to the library directory holds directories only");
            continue;
        }
        check(p.parent_path() == lib, "nothing is created outside the library directory");
        check(fs::is_regular_file(status), "the library directory holds regular files only");
        check(named.contains(p.filename().string()), "the library directory holds table names only");
        present.insert(p.filename().string());
    }

    if (result) {
        check(*result == (m.expectedLibraryFiles.empty() ? std::string() : lib.string()),
              "success names the library directory");
        check(present == named, "success leaves exactly the table's files");
        for (const auto& row : m.expectedLibraryFiles) {
            check(readFile(lib / row.name) == contents.at(row.name), "each file holds its member's bytes");
        }
    }
    return 0;
}
