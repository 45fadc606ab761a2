// Local paths on Windows are the system's own: a drive ("C:\dir\name") or a network share
// ("\\server\share\dir"). Only the separators are made uniform.
#include "platform/LocalPath.h"

#include "platform/win/WinText.h"

#include <cstring>
#include <vector>

namespace platform {

namespace {

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

bool isDriveLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Characters that a Windows file name can never hold; ":" would name an alternate data
// stream, "?" and "*" are wildcards, "\\?\" prefixes are not local paths.
bool isForbiddenInName(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 32 || std::strchr("<>:\"|?*", c) != nullptr;
}

// Windows drops a name's trailing dots and spaces, so "..." or "x." would name the folder
// that holds it or another entry ("RMD ..." would remove the current folder). No entry
// can have such a name; "." and ".." are left to the system.
bool endsNameBadly(const std::string& native) {
    const size_t cut = native.find_last_of('\\');
    const std::string name = native.substr(cut == std::string::npos ? 0 : cut + 1);
    if (name.empty() || name == "." || name == ".." || (name.size() == 2 && name[1] == ':'))
        return false;
    return name.back() == '.' || name.back() == ' ';
}

} // namespace

std::optional<std::string> toNativePath(const std::string& localPath) {
    size_t start = 0;
    std::string native;
    if (localPath.size() >= 2 && isDriveLetter(localPath[0]) && localPath[1] == ':') {
        if (localPath.size() == 2)
            return localPath + '\\';
        if (!isSeparator(localPath[2]))
            return std::nullopt; // drive-relative ("C:name"): no per-drive directory here
        native = localPath.substr(0, 2);
        start = 2;
    } else if (localPath.size() > 2 && isSeparator(localPath[0]) && isSeparator(localPath[1]) &&
               !isSeparator(localPath[2])) {
        native = "\\";
        start = 1; // a network share, "\\server\share\..."
    } else {
        return std::nullopt;
    }
    native.reserve(localPath.size());
    for (size_t i = start; i < localPath.size(); ++i) {
        const char c = localPath[i];
        if (isSeparator(c)) {
            if (endsNameBadly(native))
                return std::nullopt;
            native += '\\';
        } else {
            if (isForbiddenInName(c))
                return std::nullopt;
            native += c;
        }
    }
    if (endsNameBadly(native))
        return std::nullopt;
    return native;
}

// The file system finds names without regard to case itself and keeps a new name as given.
std::optional<std::string> toNativePathForNewName(const std::string& localPath) {
    return toNativePath(localPath);
}

std::string toLocalPath(const std::string& nativePath) {
    const std::wstring in = win::wide(nativePath.empty() ? std::string(".") : nativePath);
    DWORD n = GetFullPathNameW(in.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return {};
    std::vector<wchar_t> buf(n + 1);
    n = GetFullPathNameW(in.c_str(), static_cast<DWORD>(buf.size()), buf.data(), nullptr);
    if (n == 0 || n >= buf.size())
        return {};
    std::string local = win::narrow(std::wstring(buf.data(), n));
    for (char& c : local)
        if (c == '/')
            c = '\\';
    const bool wantsSeparator = !nativePath.empty() && isSeparator(nativePath.back());
    if (wantsSeparator && !local.empty() && local.back() != '\\')
        local += '\\';
    if (local.size() == 2 && local[1] == ':')
        local += '\\';
    return local;
}

} // namespace platform
