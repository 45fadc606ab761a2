#include "platform/LocalPath.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace platform {

namespace {

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

// Characters that a Windows file name can never hold; refusing them keeps a name that
// works here from being one that the engine's rules treat as a wildcard or drive mark.
bool isForbiddenInName(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 32 || std::strchr("<>:\"|?*", c) != nullptr;
}

bool exists(const std::string& nativePath) {
    struct stat st {};
    return lstat(nativePath.c_str(), &st) == 0;
}

bool equalIgnoringCase(const char* a, const std::string& b) {
    std::size_t i = 0;
    for (; a[i] != '\0' && i < b.size(); ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (x != y && !(x < 128 && y < 128 && std::tolower(x) == std::tolower(y)))
            return false;
    }
    return a[i] == '\0' && i == b.size();
}

// The name of the entry in a directory that matches a name without regard to case, as the
// Windows file system finds it; the first in byte order when several do. Empty when none.
std::string caseBlindMatch(const std::string& directory, const std::string& name) {
    DIR* dir = opendir(directory.empty() ? "/" : directory.c_str());
    if (dir == nullptr)
        return {};
    std::string found;
    while (const dirent* entry = readdir(dir)) {
        if (equalIgnoringCase(entry->d_name, name) && (found.empty() || found > entry->d_name))
            found = entry->d_name;
    }
    const int saved = errno;
    closedir(dir);
    errno = saved;
    return found;
}

// Replaces each name that does not exist as written by the one that matches it without regard
// to case; names from the first that matches nothing on stay as written. With keepLast the
// last name is never replaced (the name a rename or a new entry is to get).
std::string resolveCase(const std::string& native, bool keepLast) {
    if (native == "/" || (!keepLast && exists(native)))
        return native;
    const int saved = errno;
    std::string resolved;
    std::size_t pos = 1;
    bool matching = true;
    while (pos <= native.size()) {
        std::size_t end = native.find('/', pos);
        if (end == std::string::npos)
            end = native.size();
        std::string name = native.substr(pos, end - pos);
        const bool last = end == native.size();
        if (matching && !name.empty() && name != "." && name != ".." && !(last && keepLast) &&
            !exists(resolved + "/" + name)) {
            const std::string match = caseBlindMatch(resolved, name);
            if (match.empty())
                matching = false;
            else
                name = match;
        }
        resolved += "/" + name;
        pos = end + 1;
    }
    if (!native.empty() && native.back() == '/' && resolved.back() != '/')
        resolved += '/';
    errno = saved;
    return resolved;
}

std::optional<std::string> literalNativePath(const std::string& localPath) {
    if (localPath.size() < 2 || localPath[1] != ':' || (localPath[0] != 'C' && localPath[0] != 'c'))
        return std::nullopt;
    if (localPath.size() == 2)
        return std::string("/");
    if (!isSeparator(localPath[2]))
        return std::nullopt; // drive-relative ("C:name"): there is no per-drive directory
    std::string native;
    native.reserve(localPath.size());
    for (size_t i = 2; i < localPath.size(); ++i) {
        const char c = localPath[i];
        if (isSeparator(c)) {
            native += '/';
        } else {
            if (isForbiddenInName(c))
                return std::nullopt;
            native += c;
        }
    }
    return native;
}

} // namespace

std::optional<std::string> toNativePath(const std::string& localPath) {
    std::optional<std::string> native = literalNativePath(localPath);
    if (native)
        *native = resolveCase(*native, false);
    return native;
}

std::optional<std::string> toNativePathForNewName(const std::string& localPath) {
    std::optional<std::string> native = literalNativePath(localPath);
    if (native)
        *native = resolveCase(*native, true);
    return native;
}

std::string toLocalPath(const std::string& nativePath) {
    std::string absolute = nativePath;
    if (absolute.empty() || absolute[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr)
            return {};
        std::string base = cwd;
        if (base.empty() || base.back() != '/')
            base += '/';
        absolute = base + absolute;
    }
    // Resolve "." and ".." and doubled slashes, which the directory rules would refuse.
    std::vector<std::string> names;
    size_t pos = 0;
    while (pos < absolute.size()) {
        size_t end = absolute.find('/', pos);
        if (end == std::string::npos)
            end = absolute.size();
        const std::string name = absolute.substr(pos, end - pos);
        if (name == "..") {
            if (!names.empty())
                names.pop_back();
        } else if (!name.empty() && name != ".") {
            names.push_back(name);
        }
        pos = end + 1;
    }
    std::string local = "C:";
    for (const std::string& name : names)
        local += "\\" + name;
    if (names.empty() || absolute.back() == '/')
        local += '\\';
    return local;
}

} // namespace platform
