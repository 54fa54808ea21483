// Publishing the packer's output directory as a whole.
#pragma once

#include "pack.h"

namespace wexil::pack {

struct outputFile {
    std::string name;
    std::string content;
};

// Writes `files` into a fresh directory next to `out` and then puts that
// directory in place of `out` in one rename, so a reader sees either the
// previous output or the complete new one, never a mix. An existing `out`
// must be a directory holding only files the packer writes; anything else
// there is refused rather than replaced.
packStatus publishOutput(const std::string& out, const std::vector<outputFile>& files);

// After a failed run: removes an earlier output at `out` (only when it
// holds nothing but packer files), so that no build goes on with a manifest
// of other inputs. Failures are ignored; there is nothing better to do.
void dropStaleOutput(const std::string& out);

}  // namespace wexil::pack
