// Local paths on Windows are the system's own: a drive ("C:\dir\name") or a network share
// ("\\server\share\dir"), in UTF-8. Only the separators are made uniform.
#include "platform/LocalPath.h"

#include "platform/HiddenNames.h"
#include "platform/LocalName.h"
#include "platform/win/WinText.h"

#include <cstring>
#include <string_view>
#include <vector>

namespace platform {

namespace {

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

bool isDriveLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A short (8.3) name such as "TESSAR~1.TMP" may stand for a hidden entry's long name; a path
// with one is looked up (only such a path: a name without "~" is no short name).
bool namesHiddenEntryShortly(const std::string& native) {
    if (native.find('~') == std::string::npos)
        return false;
    const std::wstring path = win::wide(native);
    const DWORD size = GetLongPathNameW(path.c_str(), nullptr, 0);
    if (size == 0)
        return false; // nothing of that name exists
    std::vector<wchar_t> longPath(size);
    const DWORD n = GetLongPathNameW(path.c_str(), longPath.data(), size);
    return n > 0 && n < size &&
           pathNamesHiddenEntry(win::narrow(std::wstring(longPath.data(), n)), '\\');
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
    // Every name one the system keeps as written and opens as a file, never a device; and
    // text the wide API takes exactly.
    if (!isUsableLocalPath(localPath) || !win::wideExact(localPath))
        return std::nullopt;
    native.reserve(localPath.size());
    for (size_t i = start; i < localPath.size(); ++i)
        native += isSeparator(localPath[i]) ? '\\' : localPath[i];
    if (pathNamesHiddenEntry(native, '\\') || namesHiddenEntryShortly(native))
        return std::nullopt;
    return native;
}

// The file system finds names without regard to case itself and keeps a new name as given.
std::optional<std::string> toNativePathForNewName(const std::string& localPath) {
    return toNativePath(localPath);
}

// The file system's own comparison of names: ordinal, without regard to case.
bool sameLocalNames(std::string_view a, std::string_view b) {
    const std::optional<std::wstring> wa = win::wideExact(std::string(a));
    const std::optional<std::wstring> wb = win::wideExact(std::string(b));
    if (!wa || !wb)
        return a == b;
    return CompareStringOrdinal(wa->data(), static_cast<int>(wa->size()), wb->data(),
                                static_cast<int>(wb->size()), TRUE) == CSTR_EQUAL;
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
