// The Windows form of the real-location test: the final path of the deepest existing part,
// with junctions and symbolic links resolved by the system.
#include "platform/RealPath.h"

#include "platform/LocalPath.h"
#include "platform/win/WinText.h"

#include <windows.h>

#include <vector>

namespace platform {

namespace {

// "\\?\C:\x" or "\\?\UNC\server\share\x" as GetFinalPathNameByHandleW gives it, back to
// the plain form.
std::string plainFinalPath(const std::wstring& final) {
    std::wstring path = final;
    // The UNC prefix is tested first, since it also starts with "\\?\"; "\\?\UNC\srv\sh" drops its
    // eight-character prefix and becomes "\\srv\sh".
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0)
        path = L"\\\\" + path.substr(8);
    else if (path.rfind(L"\\\\?\\", 0) == 0)
        path = path.substr(4);
    return win::narrow(path);
}

std::optional<std::string> finalPathOf(const std::string& native) {
    // No access rights and full sharing, so open transfers neither block this nor are blocked by
    // it; backup semantics lets a folder be opened too.
    HANDLE h = CreateFileW(win::wide(native).c_str(), 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::vector<wchar_t> buf(1024);
    DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), 0);
    // A buffer that is too small gets back the size needed with its terminator, so the call is
    // repeated once with that size; a length that still does not fit is refused below.
    if (n >= buf.size()) {
        buf.resize(n + 1);
        n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), 0);
    }
    CloseHandle(h);
    if (n == 0 || n >= buf.size())
        return std::nullopt;
    return plainFinalPath(std::wstring(buf.data(), n));
}

// Climbs to the deepest part that exists, resolves it, and appends the missing rest as written:
// for "C:\a\new\f" with only "C:\a" present, the result is the final path of "C:\a" plus "\new\f".
std::optional<std::string> realLocationOfNative(std::string head) {
    // Trailing separators go, but never below three characters, so "C:\" keeps its own.
    while (head.size() > 3 && (head.back() == '\\' || head.back() == '/'))
        head.pop_back();
    std::string tail;
    for (;;) {
        if (const std::optional<std::string> real = finalPathOf(head))
            return *real + tail;
        const DWORD attributes = GetFileAttributesW(win::wide(head).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            return std::nullopt; // a link that does not resolve: dangling
        const std::size_t cut = head.find_last_of("\\/");
        // Stops with no result at a root or at the "\\server" part of a share, where no parent is
        // left to try.
        if (cut == std::string::npos || cut + 1 >= head.size() || cut < 2)
            return std::nullopt;
        tail = head.substr(cut) + tail;
        head = head.substr(0, cut == 2 ? 3 : cut); // keep "C:\\" whole
    }
}

// The parent keeps its trailing separator: "C:\a\b\" gives "C:\a\".
std::string parentOf(const std::string& localPath) {
    std::string parent = localPath;
    while (!parent.empty() && (parent.back() == '\\' || parent.back() == '/'))
        parent.pop_back();
    const std::size_t cut = parent.find_last_of("\\/");
    return cut == std::string::npos ? std::string() : parent.substr(0, cut + 1);
}

// Case is folded for ASCII letters only.
bool sameLetters(char a, char b) {
    auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return lower(a) == lower(b);
}

} // namespace

std::optional<std::string> realLocation(const std::string& localPath) {
    const std::optional<std::string> native = toNativePath(localPath);
    if (!native)
        return std::nullopt;
    return realLocationOfNative(*native);
}

bool realLocationInside(const std::string& localPath, const std::string& realHome) {
    if (realHome.empty())
        return true;
    std::optional<std::string> native = toNativePath(localPath);
    // A path that does not convert is judged by its parent folder.
    if (!native) {
        native = toNativePath(parentOf(localPath));
        if (!native)
            return true;
    }
    const std::optional<std::string> real = realLocationOfNative(*native);
    if (!real)
        return false;
    std::string home = realHome;
    while (home.size() > 3 && (home.back() == '\\' || home.back() == '/'))
        home.pop_back();
    if (real->size() < home.size())
        return false;
    for (std::size_t i = 0; i < home.size(); ++i)
        if (!sameLetters((*real)[i], home[i]))
            return false;
    // The match must end at a separator, so "C:\homes" is not inside "C:\home"; a home that ends
    // with "\", such as "C:\", takes any path on its drive.
    return real->size() == home.size() || home.back() == '\\' || (*real)[home.size()] == '\\';
}

} // namespace platform
