#include <windows.h>

#include <string>

#include "support/links.h"
#include "platform/wide_windows.h"

namespace wexil::test {

namespace {

LinkSeen look(const std::wstring& link) {
    DWORD attrs = ::GetFileAttributesW(link.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return LinkSeen::invisible;
    return (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? LinkSeen::reparse : LinkSeen::plain;
}

// Z:\a\b as Wine maps it: /a/b. Anything else has no Linux form.
bool unixForm(const std::string& path, std::string& out) {
    if (path.size() < 3 || (path[0] != 'Z' && path[0] != 'z') || path[1] != ':') return false;
    out = path.substr(2);
    for (char& c : out)
        if (c == '\\') c = '/';
    return true;
}

std::wstring quoted(const std::string& s) { return L"\"" + wideString(s) + L"\""; }

}  // namespace

PlantedLink plantSymlink(const std::string& target, const std::string& link, bool toDir) {
    std::wstring wlink = wideString(link);
    std::wstring wtarget = wideString(target);
    DWORD flags = (toDir ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | 0x2;  // ..._ALLOW_UNPRIVILEGED_CREATE
    if (::CreateSymbolicLinkW(wlink.c_str(), wtarget.c_str(), flags) && look(wlink) == LinkSeen::reparse) {
        return {LinkSeen::reparse, "CreateSymbolicLinkW"};
    }
    // Wine reports success for CreateSymbolicLinkW and makes nothing. It can
    // run Linux programs, though, so let ln make the link on the Linux side.
    std::string unixTarget, unixLink;
    if (!unixForm(target, unixTarget) || !unixForm(link, unixLink)) {
        return {LinkSeen::invisible, "CreateSymbolicLinkW made no link and the paths have no Linux form"};
    }
    // Wine runs a Linux program detached from the process handle it returns
    // (the handle may signal before the program has finished, with a made-up
    // exit code), so the shell leaves a marker file when ln is done, and
    // this side waits for the marker.
    std::string unixMarker = unixLink + ".planted";
    std::wstring wmarker = wlink + L".planted";
    std::string script = "ln -s -- '" + unixTarget + "' '" + unixLink + "'; touch '" + unixMarker + "'";
    std::wstring cmd = L"sh -c " + quoted(script);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(L"Z:\\bin\\sh", cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        return {LinkSeen::invisible, "CreateSymbolicLinkW made no link and /bin/sh cannot be started"};
    }
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    bool done = false;
    for (int i = 0; i < 1000 && !done; ++i) {
        done = ::GetFileAttributesW(wmarker.c_str()) != INVALID_FILE_ATTRIBUTES;
        if (!done) ::Sleep(10);
    }
    if (!done) return {LinkSeen::invisible, "ln -s on the Linux side did not finish"};
    ::DeleteFileW(wmarker.c_str());
    // Wine does not pass on a Linux program's exit status faithfully; what
    // counts is what this program sees at the path now.
    LinkSeen seen = look(wlink);
    switch (seen) {
        case LinkSeen::reparse: return {seen, "ln -s on the Linux side, seen as a reparse point"};
        case LinkSeen::plain: return {seen, "ln -s on the Linux side: Wine shows this link as a plain file or directory"};
        default: return {seen, "ln -s on the Linux side: Wine does not show this link at all"};
    }
}

bool makeFifo(const std::string&, std::string& why) {
    why = "Windows has no named pipes in the file system";
    return false;
}

}  // namespace wexil::test
