// Directory search on Windows: FindFirstFileExW, in NTFS order, with the system's
// attributes (hidden and system as the file system keeps them).
#include "platform/DirSearch.h"

#include "platform/HiddenNames.h"
#include "platform/LocalName.h"
#include "platform/LocalPath.h"
#include "platform/win/WinText.h"

#include <algorithm>
#include <cerrno>
#include <optional>

namespace platform {

namespace {

char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Nothing for a name that UTF-8 cannot carry exactly (an unpaired surrogate, which NTFS
// allows): a replacement character would name another entry or none.
std::optional<SearchRec> recordOf(const WIN32_FIND_DATAW& data) {
    std::optional<std::string> name = win::narrowExact(data.cFileName);
    if (!name)
        return std::nullopt;
    SearchRec rec;
    rec.Name = std::move(*name);
    rec.Attr = static_cast<int>(data.dwFileAttributes) & faAnyFile;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        rec.Size = static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) |
                                        data.nFileSizeLow);
    rec.LastWriteTime = win::fromFileTime(data.ftLastWriteTime);
    rec.CreationTime = win::fromFileTime(data.ftCreationTime);
    return rec;
}

// NTFS order on every volume (FAT and network shares return creation or server order): "."
// and ".." first, then names without regard to ASCII case, names equal but for case by
// their bytes. On NTFS the search already returns them so.
int rankOf(const std::string& n) {
    return n == "." ? 0 : n == ".." ? 1 : 2;
}

bool searchOrder(const SearchRec& a, const SearchRec& b) {
    const int ra = rankOf(a.Name), rb = rankOf(b.Name);
    if (ra != rb)
        return ra < rb;
    const std::size_t common = std::min(a.Name.size(), b.Name.size());
    for (std::size_t i = 0; i < common; ++i) {
        const char x = lowerAscii(a.Name[i]), y = lowerAscii(b.Name[i]);
        if (x != y)
            return x < y;
    }
    if (a.Name.size() != b.Name.size())
        return a.Name.size() < b.Name.size();
    return a.Name < b.Name;
}

class FindHandle {
public:
    explicit FindHandle(HANDLE h) : h_(h) {}
    ~FindHandle() {
        if (h_ != INVALID_HANDLE_VALUE)
            FindClose(h_);
    }
    FindHandle(const FindHandle&) = delete;
    FindHandle& operator=(const FindHandle&) = delete;
    HANDLE get() const { return h_; }

private:
    HANDLE h_;
};

} // namespace

// The same rules as the system's own matching of long names; used where a name is compared
// with a pattern outside a search.
bool matchesWildcard(std::string_view name, std::string_view pattern) {
    if (pattern == "*" || pattern == "*.*")
        return true;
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
    if (namePattern.find('\0') != std::string::npos) {
        error_ = ENOENT;
        return false;
    }
    const std::optional<std::string> dirPath = toNativePath(localPattern.substr(0, cut + 1));
    // Wildcards are the search's own; any other character Windows refuses in a name is not.
    // A plain name ending in a dot or a space would find the entry without them, and a
    // device name would find the device.
    const std::optional<std::wstring> wanted =
        dirPath ? win::wideExact(*dirPath + namePattern) : std::nullopt;
    if (!wanted || !isUsablePattern(namePattern)) {
        error_ = ENOENT;
        return false;
    }
    WIN32_FIND_DATAW data{};
    FindHandle find(FindFirstFileExW(wanted->c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                     nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (find.get() == INVALID_HANDLE_VALUE) {
        error_ = win::errnoFromWin32(GetLastError());
        return false;
    }
    const int excluded = ~attrFilter & (faHidden | faSysFile | faVolumeID | faDirectory);
    do {
        std::optional<SearchRec> rec = recordOf(data);
        if (rec && (rec->Attr & excluded) == 0 && !hiddenFromClients(rec->Name))
            entries_.push_back(std::move(*rec));
    } while (FindNextFileW(find.get(), &data));
    if (entries_.empty()) {
        error_ = ENOENT;
        return false;
    }
    std::stable_sort(entries_.begin(), entries_.end(), searchOrder);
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

// The system's search gives the names in its own order; each entry is looked at again when
// its turn comes, so that what a listing holds meanwhile is the names only.
bool DirNames::open(const std::string& localPattern, int attrFilter) {
    names_.clear();
    error_ = 0;
    excluded_ = attrFilter; // here: the filter each entry is looked up with again
    const size_t cut = localPattern.find_last_of("\\/");
    directory_ = cut == std::string::npos ? std::string() : localPattern.substr(0, cut + 1);
    DirSearch search;
    for (bool found = search.findFirst(localPattern, attrFilter); found; found = search.findNext())
        names_.add(search.current().Name, 0);
    error_ = search.error();
    names_.seal();
    return error_ == 0 || names_.size() > 0;
}

bool DirNames::next(SearchRec& rec) {
    std::string name;
    unsigned char tag;
    while (names_.take(name, tag)) {
        if (name == "." || name == "..") {
            // The dot names cannot be searched for alone: the folder's search has them.
            DirSearch all;
            for (bool f = all.findFirst(directory_ + "*.*", excluded_); f; f = all.findNext()) {
                if (all.current().Name == name) {
                    rec = all.current();
                    return true;
                }
            }
            continue;
        }
        DirSearch one;
        if (one.findFirst(directory_ + name, excluded_)) {
            rec = one.current();
            return true;
        }
    }
    return false;
}

DirNames::~DirNames() = default;

void DirNames::closeFolder() {}

// The system's search tells nothing without a look-up of its own here.
bool DirNames::nextName(SearchRec& rec) {
    return next(rec);
}

} // namespace platform
