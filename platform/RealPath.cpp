// The POSIX form of the real-location test: realpath() on the deepest existing part.
#include "platform/RealPath.h"

#include "platform/LocalPath.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace platform {

namespace {

// Strips names off the end until realpath resolves a prefix, then appends those names as written.
// For "/home/a/new/f.txt" with only "/home/a" existing, this gives realpath("/home/a") +
// "/new/f.txt".
std::optional<std::string> realLocationOfNative(std::string head) {
    // Trailing slashes go first so that rfind finds the last name and not a final slash; "/"
    // itself is kept.
    while (head.size() > 1 && head.back() == '/')
        head.pop_back();
    std::string tail;
    for (;;) {
        char buf[PATH_MAX];
        if (realpath(head.c_str(), buf) != nullptr) {
            std::string real = buf;
            // The tail already starts with '/', so a root head is cleared to avoid "//new".
            if (real == "/" && !tail.empty())
                real.clear();
            return real + tail;
        }
        if (errno != ENOENT && errno != ENOTDIR && errno != ENAMETOOLONG)
            return std::nullopt; // a loop, or a folder that cannot be searched
        struct stat st {};
        // realpath reported a missing part, yet the entry itself exists, so it is a link leading
        // nowhere.
        if (lstat(head.c_str(), &st) == 0)
            return std::nullopt; // it exists but does not resolve: a dangling link
        const std::size_t slash = head.rfind('/');
        if (slash == std::string::npos || head == "/")
            return std::nullopt;
        tail = head.substr(slash) + tail;
        head = slash == 0 ? "/" : head.substr(0, slash);
    }
}

// Keeps the trailing separator, so "C:\dir\*.txt" gives "C:\dir\". A path without a separator
// gives an empty string.
std::string parentOf(const std::string& localPath) {
    std::string parent = localPath;
    while (!parent.empty() && (parent.back() == '\\' || parent.back() == '/'))
        parent.pop_back();
    const std::size_t cut = parent.find_last_of("\\/");
    return cut == std::string::npos ? std::string() : parent.substr(0, cut + 1);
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
    if (!native) {
        native = toNativePath(parentOf(localPath));
        if (!native)
            return true;
    }
    const std::optional<std::string> real = realLocationOfNative(*native);
    if (!real)
        return false;
    // Every real path lies under "/", but the boundary test below would reject "/x", because the
    // character after "/" is not '/'.
    if (realHome == "/")
        return true;
    // The boundary check keeps "/srv/home2" from counting as inside "/srv/home".
    return real->compare(0, realHome.size(), realHome) == 0 &&
           (real->size() == realHome.size() || (*real)[realHome.size()] == '/');
}

} // namespace platform
