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
    rec.Name = name;
    rec.Attr = attributesOf(rec.Name, stx.stx_mode);
    rec.Size = S_ISREG(stx.stx_mode) ? static_cast<int64_t>(stx.stx_size) : 0;
    rec.LastWriteTime = fromStatx(stx.stx_mtime);
    rec.CreationTime =
        (stx.stx_mask & STATX_BTIME) != 0 ? fromStatx(stx.stx_btime) : rec.LastWriteTime;
    return true;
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

// The order of names by nameOrder, found through keys whose byte order is nameOrder's first
// two steps (the rank of "." and "..", then the names with ASCII case folded, as the signed
// characters nameOrder compares). The keys are made once per name and kept side by side in
// one buffer, so a comparison is one memcmp; the names' bytes break a tie. A folder read in
// order or in reverse order (as file systems often give it) is not sorted again.
std::vector<uint32_t> sortedOrder(const std::vector<std::string>& names) {
    struct Key {
        std::size_t offset;
        std::size_t size;
    };
    std::size_t total = 0;
    for (const std::string& name : names)
        total += name.size() + 1;
    std::string arena(total, '\0');
    std::vector<Key> keys(names.size());
    std::size_t at = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        keys[i] = Key{at, name.size() + 1};
        arena[at++] = static_cast<char>(rankOf(name));
        for (const char c : name)
            arena[at++] = static_cast<char>(static_cast<unsigned char>(lowerAscii(c)) ^ 0x80);
    }
    const char* base = arena.data();
    auto before = [&](uint32_t x, uint32_t y) {
        const Key a = keys[x], b = keys[y];
        const int byKey = std::memcmp(base + a.offset, base + b.offset, std::min(a.size, b.size));
        if (byKey != 0)
            return byKey < 0;
        if (a.size != b.size)
            return a.size < b.size;
        return names[x] < names[y];
    };
    // "." and ".." go first whatever the folder's order; the rest keeps its order, is turned
    // round, or is sorted.
    std::vector<uint32_t> order;
    order.reserve(names.size());
    for (uint32_t i = 0; i < names.size(); ++i)
        if (rankOf(names[i]) < 2)
            order.push_back(i);
    std::sort(order.begin(), order.end(), before);
    const auto rest = static_cast<std::ptrdiff_t>(order.size());
    for (uint32_t i = 0; i < names.size(); ++i)
        if (rankOf(names[i]) == 2)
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
    types_.clear();
    order_.clear();
    index_ = 0;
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
        // One entry at most (or its case-blind twins): the search finds it as it always has.
        DirSearch search;
        for (bool found = search.findFirst(localPattern, attrFilter); found;
             found = search.findNext())
            names_.push_back(search.current().Name);
        error_ = search.error();
        for (uint32_t i = 0; i < names_.size(); ++i)
            order_.push_back(i); // the search's own order
        return !names_.empty();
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
            std::string name = de->d_name;
            if (isRoot && (name == "." || name == ".."))
                continue;
            if (matchesWildcard(name, namePattern) && !hiddenFromClients(name)) {
                names_.push_back(std::move(name));
                types_.push_back(de->d_type);
            }
        }
    }
    // The names stay where they were read, with their types; the listing goes by the order.
    order_ = sortedOrder(names_);
    return true;
}

bool DirNames::next(SearchRec& rec) {
    while (index_ < order_.size()) {
        std::string& name = names_[order_[index_++]];
        bool found;
        if (folder_ >= 0) {
            found = examineInto(folder_, name.c_str(), rec);
        } else {
            const std::string path = directory_ + name;
            found = examineInto(AT_FDCWD, name.c_str(), rec, path.c_str());
        }
        name = std::string(); // a name taken is no longer held
        if (found && (rec.Attr & excluded_) == 0)
            return true;
    }
    closeFolder();
    return false;
}

bool DirNames::nextName(SearchRec& rec) {
    while (index_ < order_.size()) {
        const uint32_t at = order_[index_];
        const int type = at < types_.size() ? int{types_[at]} : int{DT_UNKNOWN};
        // A link is followed and an unknown type looked up, as the full search does.
        if (type == DT_UNKNOWN || type == DT_LNK) {
            if (next(rec))
                return true;
            continue;
        }
        rec.Name = std::move(names_[at]);
        names_[at] = std::string();
        ++index_;
        const mode_t mode = type == DT_DIR ? S_IFDIR : type == DT_REG ? S_IFREG : S_IFIFO;
        rec.Attr = attributesOf(rec.Name, mode | S_IWUSR);
        rec.Size = 0;
        rec.LastWriteTime = rec.CreationTime = FileTime{};
        if ((rec.Attr & excluded_) == 0)
            return true;
    }
    return false;
}

} // namespace platform
