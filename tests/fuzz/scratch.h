// A private scratch directory for the fuzz targets that need files: in
// /dev/shm when there is one (memory, so a run costs no disk writes), else
// in $TMPDIR or /tmp; removed when the process ends normally.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace wexil::fuzz {

inline const std::filesystem::path& scratchDir() {
    static const std::filesystem::path dir = [] {
        std::string base = "/dev/shm";
        if (!std::filesystem::is_directory(base)) {
            const char* tmp = std::getenv("TMPDIR");
            base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
        }
        std::string pattern = base + "/wexil-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        std::atexit([] { std::error_code ec; std::filesystem::remove_all(scratchDir(), ec); });
        return std::filesystem::path(pattern);
    }();
    return dir;
}

}  // namespace wexil::fuzz
