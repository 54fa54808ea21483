// Prints a program's version information as Windows itself reads it
// (GetFileVersionInfoW and VerQueryValueW), so that the packer's output is
// checked by the system's reader rather than by the library that wrote it.
// Usage: version_info PROGRAM
// Output, UTF-8, one line each: "fixed <file version> <product version>"
// (a.b.c.d), then "<name>=<value>" for each of the strings below that the
// first translation holds. Exit code 1 when the program has no version
// information.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string utf8(const wchar_t* s) {
    int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, s, -1, out.data(), n, nullptr, nullptr);
    return out;
}

std::string version(DWORD ms, DWORD ls) {
    return std::to_string(HIWORD(ms)) + "." + std::to_string(LOWORD(ms)) + "." + std::to_string(HIWORD(ls)) + "." +
           std::to_string(LOWORD(ls));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: version_info PROGRAM\n", stderr);
        return 2;
    }
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(argv[1], &ignored);
    if (size == 0) {
        std::fprintf(stderr, "no version information (%lu)\n", GetLastError());
        return 1;
    }
    std::vector<unsigned char> data(size);
    if (!GetFileVersionInfoW(argv[1], 0, size, data.data())) {
        std::fprintf(stderr, "GetFileVersionInfoW failed: %lu\n", GetLastError());
        return 1;
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &len) || len < sizeof *fixed) {
        std::fputs("no fixed file information\n", stderr);
        return 1;
    }
    std::printf("fixed %s %s\n", version(fixed->dwFileVersionMS, fixed->dwFileVersionLS).c_str(),
                version(fixed->dwProductVersionMS, fixed->dwProductVersionLS).c_str());

    struct Translation {
        WORD language;
        WORD codepage;
    };
    Translation* t = nullptr;
    if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&t), &len) ||
        len < sizeof *t) {
        return 0;
    }
    wchar_t prefix[64];
    swprintf(prefix, 64, L"\\StringFileInfo\\%04x%04x\\", t->language, t->codepage);
    for (const wchar_t* name : {L"ProductName", L"FileVersion", L"ProductVersion", L"CompanyName",
                                L"FileDescription", L"LegalCopyright"}) {
        wchar_t* value = nullptr;
        std::wstring query = std::wstring(prefix) + name;
        if (VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &len) && value) {
            std::printf("%s=%s\n", utf8(name).c_str(), utf8(value).c_str());
        }
    }
    return 0;
}
