#include "platform/DirSearch.h"

#include "platform/HiddenNames.h"
#include "platform/LocalName.h"
#include "platform/LocalPath.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace platform {

namespace {

char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool hasWildcard(std::string_view s) {
    return s.find_first_of("*?") != std::string_view::npos;
}

FileTime fromStatx(const statx_timestamp& t) {
    return FileTime{t.tv_sec, static_cast<int32_t>(t.tv_nsec)};
}

int attributesOf(const std::string& name, mode_t mode) {
    int attr = 0;
    if ((mode & S_IWUSR) == 0)
        attr |= faReadOnly;
    if (name.size() > 1 && name[0] == '.' && name != "..")
        attr |= faHidden;
    if (S_ISDIR(mode))
        attr |= faDirectory;
    else if (S_ISREG(mode))
        attr |= faArchive;
    else
        attr |= faSysFile;
    return attr;
}

// Examines one entry of an open directory, following symbolic links, into rec (its name
// included); false when the entry cannot be examined (a dangling link, an entry removed
// meanwhile).
bool examineInto(int dirFd, const char* name, SearchRec& rec, const char* path = nullptr) {
    struct statx stx {};
    if (statx(dirFd, path != nullptr ? path : name, AT_STATX_SYNC_AS_STAT,
              STATX_BASIC_STATS | STATX_BTIME, &stx) != 0)
        return false;
    if (name != rec.Name.c_str())
        rec.Name = name;
    rec.Attr = attributesOf(rec.Name, stx.stx_mode);
    rec.Size = S_ISREG(stx.stx_mode) ? static_cast<int64_t>(stx.stx_size) : 0;
    rec.LastWriteTime = fromStatx(stx.stx_mtime);
    rec.CreationTime =
        (stx.stx_mask & STATX_BTIME) != 0 ? fromStatx(stx.stx_btime) : rec.LastWriteTime;
    return true;
}

// Examines the entry named rec.Name in the open folder, or by its path in directory when
// no folder is open.
bool examineIn(int folder, const std::string& directory, SearchRec& rec) {
    if (folder >= 0)
        return examineInto(folder, rec.Name.c_str(), rec);
    const std::string path = directory + rec.Name;
    return examineInto(AT_FDCWD, rec.Name.c_str(), rec, path.c_str());
}

std::optional<SearchRec> examine(int dirFd, const std::string& name) {
    SearchRec rec;
    if (!examineInto(dirFd, name.c_str(), rec))
        return std::nullopt;
    return rec;
}

// NTFS-like order: "." and ".." first, then names without regard to ASCII case; names equal
// but for case by their bytes.
int rankOf(const std::string& n) {
    return n == "." ? 0 : n == ".." ? 1 : 2;
}

bool nameOrder(const std::string& a, const std::string& b) {
    const int ra = rankOf(a), rb = rankOf(b);
    if (ra != rb)
        return ra < rb;
    // One pass for the case-blind comparison; the byte order breaks a tie.
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const char x = lowerAscii(a[i]), y = lowerAscii(b[i]);
        if (x != y)
            return x < y;
    }
    if (a.size() != b.size())
        return a.size() < b.size();
    return a < b;
}

// The names read from a folder, side by side in one buffer, each ending in a NUL, with their
// offsets and the folder's type of each entry: no string of its own per name while the
// folder is read and sorted.
struct FolderNames {
    std::string bytes;
    std::vector<uint32_t> offsets;
    std::vector<unsigned char> types;

    std::size_t size() const { return offsets.size(); }
    std::string_view name(std::size_t i) const {
        const std::size_t end = i + 1 < offsets.size() ? offsets[i + 1] : bytes.size();
        return std::string_view(bytes).substr(offsets[i], end - offsets[i] - 1);
    }
    // False when the buffer would outgrow its 32-bit offsets.
    bool add(std::string_view name, unsigned char type) {
        if (bytes.size() + name.size() + 1 > UINT32_MAX)
            return false;
        offsets.push_back(static_cast<uint32_t>(bytes.size()));
        bytes.append(name);
        bytes.push_back('\0');
        types.push_back(type);
        return true;
    }
};

// The order of names by nameOrder, found through keys whose byte order is nameOrder's (names
// with ASCII case folded, as the signed characters nameOrder compares). The keys are made
// once, in one buffer beside the names and at the same offsets, so a comparison is one memcmp;
// the names' bytes break a tie. "." and ".." come first, ordered between themselves by their
// keys. A folder read in order or in reverse order (as file systems often give it) is not
// sorted again.
std::vector<uint32_t> sortedOrder(const FolderNames& names) {
    std::string keys(names.bytes.size(), '\0');
    for (std::size_t i = 0; i < keys.size(); ++i)
        keys[i] = static_cast<char>(static_cast<unsigned char>(lowerAscii(names.bytes[i])) ^ 0x80);
    const char* base = keys.data();
    auto before = [&](uint32_t x, uint32_t y) {
        const std::string_view a = names.name(x), b = names.name(y);
        const int byKey = std::memcmp(base + names.offsets[x], base + names.offsets[y],
                                      std::min(a.size(), b.size()));
        if (byKey != 0)
            return byKey < 0;
        if (a.size() != b.size())
            return a.size() < b.size();
        return a < b;
    };
    const auto isDotName = [&](uint32_t i) {
        const std::string_view n = names.name(i);
        return n == "." || n == "..";
    };
    std::vector<uint32_t> order;
    order.reserve(names.size());
    for (uint32_t i = 0; i < names.size(); ++i)
        if (isDotName(i))
            order.push_back(i);
    std::sort(order.begin(), order.end(), before);
    const auto rest = static_cast<std::ptrdiff_t>(order.size());
    for (uint32_t i = 0; i < names.size(); ++i)
        if (!isDotName(i))
            order.push_back(i);
    const auto first = order.begin() + rest;
    if (!std::is_sorted(first, order.end(), before)) {
        std::reverse(first, order.end());
        if (!std::is_sorted(first, order.end(), before))
            std::sort(first, order.end(), before);
    }
    return order;
}

bool searchOrder(const SearchRec& a, const SearchRec& b) {
    return nameOrder(a.Name, b.Name);
}

// Sorts through an index, so each record moves once rather than at every swap of the sort.
void sortEntries(std::vector<SearchRec>& entries) {
    std::vector<uint32_t> order(entries.size());
    for (uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(),
              [&entries](uint32_t x, uint32_t y) { return searchOrder(entries[x], entries[y]); });
    std::vector<SearchRec> sorted;
    sorted.reserve(entries.size());
    for (const uint32_t i : order)
        sorted.push_back(std::move(entries[i]));
    entries.swap(sorted);
}

class DirHandle {
public:
    explicit DirHandle(DIR* d) : dir_(d) {}
    ~DirHandle() {
        if (dir_ != nullptr)
            closedir(dir_);
    }
    DirHandle(const DirHandle&) = delete;
    DirHandle& operator=(const DirHandle&) = delete;
    DIR* get() const { return dir_; }

private:
    DIR* dir_;
};

} // namespace

bool matchesWildcard(std::string_view name, std::string_view pattern) {
    if (pattern == "*" || pattern == "*.*")
        return true;
    // Iterative glob with backtracking to the last "*".
    size_t n = 0, p = 0;
    size_t starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() &&
            (pattern[p] == '?' || lowerAscii(pattern[p]) == lowerAscii(name[n]))) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool DirSearch::findFirst(const std::string& localPattern, int attrFilter) {
    close();
    const size_t cut = localPattern.find_last_of("\\/");
    if (cut == std::string::npos || cut + 1 >= localPattern.size()) {
        error_ = ENOENT;
        return false;
    }
    const std::string namePattern = localPattern.substr(cut + 1);
    // No name holds a NUL; the system would end the name there ("..\0" would become "..").
    if (namePattern.find('\0') != std::string::npos || !isUsablePattern(namePattern)) {
        error_ = ENOENT;
        return false;
    }
    const std::optional<std::string> dirPath = toNativePath(localPattern.substr(0, cut + 1));
    if (!dirPath) {
        error_ = ENOENT;
        return false;
    }
    DirHandle dir(opendir(dirPath->c_str()));
    if (dir.get() == nullptr) {
        error_ = errno;
        return false;
    }
    const int dirFd = dirfd(dir.get());
    const bool isRoot = *dirPath == "/";
    const int excluded = ~attrFilter & (faHidden | faSysFile | faVolumeID | faDirectory);
    auto admit = [&](std::optional<SearchRec> rec) {
        if (rec && (rec->Attr & excluded) == 0 && !hiddenFromClients(rec->Name))
            entries_.push_back(std::move(*rec));
    };

    // A plain name usually exists as written; only a miss needs the case-blind scan.
    if (!hasWildcard(namePattern) && namePattern != "." && namePattern != "..") {
        admit(examine(dirFd, namePattern));
        if (!entries_.empty())
            return true;
    }
    while (const dirent* de = readdir(dir.get())) {
        const std::string name = de->d_name;
        if (isRoot && (name == "." || name == ".."))
            continue;
        if (matchesWildcard(name, namePattern))
            admit(examine(dirFd, name));
    }
    if (entries_.empty()) {
        error_ = ENOENT;
        return false;
    }
    sortEntries(entries_);
    return true;
}

bool DirSearch::findNext() {
    if (index_ + 1 >= entries_.size()) {
        error_ = ENOENT;
        return false;
    }
    ++index_;
    return true;
}

void DirSearch::close() {
    entries_.clear();
    index_ = 0;
    error_ = 0;
}

DirNames::~DirNames() {
    closeFolder();
}

void DirNames::closeFolder() {
    if (folder_ >= 0)
        ::close(folder_);
    folder_ = -1;
}

bool DirNames::open(const std::string& localPattern, int attrFilter) {
    closeFolder();
    names_.clear();
    error_ = 0;
    excluded_ = ~attrFilter & (faHidden | faSysFile | faVolumeID | faDirectory);
    const size_t cut = localPattern.find_last_of("\\/");
    const std::string namePattern =
        cut == std::string::npos ? std::string() : localPattern.substr(cut + 1);
    const std::optional<std::string> dirPath =
        cut == std::string::npos ? std::nullopt : toNativePath(localPattern.substr(0, cut + 1));
    if (!dirPath || namePattern.empty() || namePattern.find('\0') != std::string::npos ||
        !isUsablePattern(namePattern)) {
        error_ = ENOENT;
        return false;
    }
    directory_ = *dirPath;
    if (directory_.empty() || directory_.back() != '/')
        directory_ += '/';
    if (!hasWildcard(namePattern)) {
        // One entry at most (or its case-blind twins): the search finds it as it always has,
        // in its own order.
        DirSearch search;
        for (bool found = search.findFirst(localPattern, attrFilter); found;
             found = search.findNext())
            names_.add(search.current().Name, DT_UNKNOWN);
        error_ = search.error();
        names_.seal();
        return names_.size() > 0;
    }
    // The folder is read in large steps into a buffer kept for the next listing, and the same
    // descriptor then serves to examine the entries.
    folder_ = ::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) {
        error_ = errno;
        return false;
    }
    const bool isRoot = directory_ == "/";
    thread_local std::vector<char> buffer(64 * 1024);
    FolderNames read;
    for (;;) {
        const ssize_t got = getdents64(folder_, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error_ = errno;
            closeFolder();
            return false;
        }
        if (got == 0)
            break;
        for (ssize_t at = 0; at < got;) {
            const auto* de = reinterpret_cast<const dirent64*>(buffer.data() + at);
            at += de->d_reclen;
            const std::string_view name(de->d_name);
            if (isRoot && (name == "." || name == ".."))
                continue;
            if (matchesWildcard(name, namePattern) && !hiddenFromClients(name) &&
                !read.add(name, de->d_type)) {
                error_ = ENOMEM;
                closeFolder();
                return false;
            }
        }
    }
    // Packed in listing order; what the read and the sort took is given back now.
    for (const uint32_t i : sortedOrder(read))
        names_.add(read.name(i), read.types[i]);
    names_.seal();
    return true;
}

bool DirNames::next(SearchRec& rec) {
    unsigned char type;
    while (names_.take(rec.Name, type)) {
        if (examineIn(folder_, directory_, rec) && (rec.Attr & excluded_) == 0)
            return true;
    }
    closeFolder();
    return false;
}

bool DirNames::nextName(SearchRec& rec) {
    unsigned char type;
    while (names_.take(rec.Name, type)) {
        // A link is followed and an unknown type looked up, as the full search does.
        if (type == DT_UNKNOWN || type == DT_LNK) {
            if (examineIn(folder_, directory_, rec) && (rec.Attr & excluded_) == 0)
                return true;
            continue;
        }
        const mode_t mode = type == DT_DIR ? S_IFDIR : type == DT_REG ? S_IFREG : S_IFIFO;
        rec.Attr = attributesOf(rec.Name, mode | S_IWUSR);
        rec.Size = 0;
        rec.LastWriteTime = rec.CreationTime = FileTime{};
        if ((rec.Attr & excluded_) == 0)
            return true;
    }
    closeFolder();
    return false;
}

} // namespace platform
