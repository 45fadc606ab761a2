#include "platform/LocalPath.h"

#include "platform/HiddenNames.h"
#include "platform/LocalName.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform {

namespace {

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

bool exists(const std::string& nativePath) {
    struct stat st {};
    return lstat(nativePath.c_str(), &st) == 0;
}

// ASCII letters folded to lower case, as the case-blind match compares names.
std::string foldCase(const std::string& name) {
    std::string folded = name;
    for (char& c : folded) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 128)
            c = static_cast<char>(std::tolower(u));
    }
    return folded;
}

// The names of one folder by their folded form, and what the folder was when they were read.
struct FolderIndex {
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    uint64_t lastUse = 0;
    std::unordered_map<std::string, std::string> names; // folded name -> first in byte order
};

// Kept indexes of the folders last searched case-blindly. A miss (a name that exists in no
// case) then costs one stat of the folder, not a read of all its entries.
constexpr std::size_t MaxIndexedFolders = 32;

std::mutex indexMutex;
std::unordered_map<std::string, FolderIndex> folderIndexes;
uint64_t indexUseCounter = 0;

bool sameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// An index may be kept only when a later change of the folder must give it another
// modification time: the folder's time lies further back than the time stamps' granularity
// (two seconds where they carry no fraction, as on FAT; a few clock ticks otherwise).
bool settledBefore(const timespec& modified, const timespec& scanStart) {
    const int64_t ageNs = (static_cast<int64_t>(scanStart.tv_sec) - modified.tv_sec) * 1000000000 +
                          (scanStart.tv_nsec - modified.tv_nsec);
    const int64_t granularityNs = modified.tv_nsec == 0 ? 2000000000LL : 50000000LL;
    return ageNs > granularityNs;
}

std::atomic<uint64_t> folderReads{0};

bool readFolder(const std::string& directory, FolderIndex& index) {
    ++folderReads;
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr)
        return false;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        std::string& kept = index.names[foldCase(name)];
        if (kept.empty() || kept > name)
            kept = name;
    }
    closedir(dir);
    return true;
}

// The name of the entry in a directory that matches a name without regard to case, as the
// Windows file system finds it; the first in byte order when several do. Empty when none.
std::string caseBlindMatch(const std::string& directory, const std::string& name) {
    const int saved = errno;
    const std::string path = directory.empty() ? "/" : directory;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        errno = saved;
        return {};
    }
    const std::string folded = foldCase(name);
    std::lock_guard<std::mutex> lock(indexMutex);
    auto it = folderIndexes.find(path);
    if (it != folderIndexes.end() && it->second.device == st.st_dev &&
        it->second.inode == st.st_ino && sameTime(it->second.modified, st.st_mtim)) {
        it->second.lastUse = ++indexUseCounter;
        const auto found = it->second.names.find(folded);
        errno = saved;
        return found == it->second.names.end() ? std::string() : found->second;
    }
    if (it != folderIndexes.end())
        folderIndexes.erase(it);

    timespec scanStart{};
    clock_gettime(CLOCK_REALTIME, &scanStart);
    FolderIndex index;
    index.device = st.st_dev;
    index.inode = st.st_ino;
    index.modified = st.st_mtim;
    index.lastUse = ++indexUseCounter;
    std::string match;
    if (readFolder(path, index)) {
        const auto found = index.names.find(folded);
        if (found != index.names.end())
            match = found->second;
        if (settledBefore(st.st_mtim, scanStart)) {
            if (folderIndexes.size() >= MaxIndexedFolders) {
                const auto oldest = std::min_element(folderIndexes.begin(), folderIndexes.end(),
                                                     [](const auto& a, const auto& b) {
                                                         return a.second.lastUse < b.second.lastUse;
                                                     });
                folderIndexes.erase(oldest);
            }
            folderIndexes.emplace(path, std::move(index));
        }
    }
    errno = saved;
    return match;
}

} // namespace

uint64_t caseBlindFolderReads() {
    return folderReads.load();
}

namespace {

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
    if (!isUsableLocalPath(localPath))
        return std::nullopt;
    std::string native;
    native.reserve(localPath.size());
    for (size_t i = 2; i < localPath.size(); ++i) {
        const char c = localPath[i];
        native += isSeparator(c) ? '/' : c;
    }
    if (pathNamesHiddenEntry(native, '/'))
        return std::nullopt;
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

bool sameLocalNames(std::string_view a, std::string_view b) {
    return a == b;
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
