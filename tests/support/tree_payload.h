// The payload of a launcher that carries an app tree: `runtime` as the
// runtime, `files` as the tree (each 0644) and `entry` among them, no
// libraries, and `runtimeOptions` before the entry.
#pragma once

#include <string>
#include <vector>

#include "support/prebuilt.h"
#include "support/unpack_fixture.h"

namespace wexil::test {

inline std::string treePayload(const std::string& runtime, const std::vector<TreeFile>& files, std::string entry,
                               std::vector<std::string> runtimeOptions = {}) {
    const std::string tar = treeTar(files);
    PayloadSpec spec = goodPayload();
    spec.runtimeOptions = std::move(runtimeOptions);
    spec.runtime = {gzipString(runtime), "", "", runtime, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    spec.bundle = {gzipString(tar), "", "", tar, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    spec.libraries = {gzipString(tarEnd()), "", "", tarEnd(), std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    spec.flags = 1;
    spec.appTable = true;
    spec.appEntry = std::move(entry);
    for (const TreeFile& f : files) {
        spec.appFiles.push_back({f.path, f.content.size(), sha256Hex(f.content), 0644, piecesOf(f.content, spec.pieceSize)});
    }
    return writePayload(spec);
}

}  // namespace wexil::test
