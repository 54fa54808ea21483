// The generated sources of one launcher: manifest.cpp with the manifest's
// values and blobs.S that places the three gzip blobs as read-only data.
#pragma once

#include "pack.h"

namespace wexil::pack {

struct targetInfo {
    std::string os;            // "windows" or "linux"
    std::string arch;          // "amd64"
    std::string nodeFileName;  // "node.exe" or "node"
    bool elf = false;          // object format: ELF, else PE/COFF
};

struct blobInfo {
    std::string fileName;  // the .gz file next to blobs.S
    std::size_t compressedSize = 0;
    std::string compressedChecksum;
    std::int64_t size = 0;  // inflated
    std::string checksum;   // inflated
};

struct libraryRow {
    std::string name;
    std::int64_t size = 0;
    std::string checksum;
    std::uint32_t mode = 0;
};

struct manifestSource {
    targetInfo target;
    // The accessor to define, "wexil::embeddedManifest" for a launcher.
    std::string function;
    blobInfo node, bundle, libs;
    std::vector<libraryRow> libraries;
    std::vector<std::string> nodeFlags;
};

// True for a C++ name the generated file can define: identifiers joined by
// "::", no leading "::".
bool validFunctionName(std::string_view name);

std::string manifestCpp(const manifestSource& m);
// The blobs are named relative to blobs.S's own directory, which the
// assembler must have on its include path (-Wa,-I<dir>); this keeps the
// generated text free of build paths.
std::string blobsAsm(const manifestSource& m);

}  // namespace wexil::pack
