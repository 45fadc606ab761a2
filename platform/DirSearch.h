#pragma once
// Directory search over a local pattern path ("C:\dir\*.txt"), behaving like the Windows
// search the engine was designed around: wildcard names matched without regard to ASCII
// case, file attributes derived from POSIX modes, and an attribute filter.

#include "platform/FileTime.h"
#include "platform/ListedNames.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Attribute bits of a directory entry.
constexpr int faReadOnly = 0x01;  // the owner-write bit is clear
constexpr int faHidden = 0x02;    // the name starts with "." (not "." or "..")
constexpr int faSysFile = 0x04;   // neither a regular file nor a directory (FIFO, socket, device)
constexpr int faVolumeID = 0x08;  // never reported here
constexpr int faDirectory = 0x10; // a directory
constexpr int faArchive = 0x20;   // a regular file
constexpr int faAnyFile = 0x3F;

struct SearchRec {
    std::string Name; // without path
    int Attr = 0;
    int64_t Size = 0; // 0 for everything but regular files
    FileTime LastWriteTime;
    FileTime CreationTime; // birth time where the file system reports it, else LastWriteTime
};

// True when name matches a pattern of "*" and "?" wildcards, ASCII case ignored;
// "*.*" matches every name, also one without a dot.
bool matchesWildcard(std::string_view name, std::string_view pattern);

class DirSearch {
public:
    // Starts a search and positions on the first entry. Entries having the hidden, system or
    // directory attribute are returned only when attrFilter includes that attribute; plain,
    // read-only and archive files always are. False (with error() set) when nothing matches
    // or the directory cannot be read.
    bool findFirst(const std::string& localPattern, int attrFilter);
    // Moves to the next entry; false at the end.
    bool findNext();
    const SearchRec& current() const { return entries_[index_]; }
    int error() const { return error_; } // errno of the last failure
    void close();

private:
    std::vector<SearchRec> entries_;
    size_t index_ = 0;
    int error_ = 0;
};

// The same search for a listing of a large folder: only the sorted names are held, packed
// (ListedNames), and each entry is examined (and filtered) when it is taken, so what a slow
// reader keeps waiting is the bytes of the names not yet sent, not their facts or lines.
class DirNames {
public:
    DirNames() = default;
    ~DirNames();
    DirNames(const DirNames&) = delete;
    DirNames& operator=(const DirNames&) = delete;

    // Collects and sorts the names matching the pattern; false (with error() set) when the
    // folder cannot be read. A plain name is found as findFirst finds it.
    bool open(const std::string& localPattern, int attrFilter);
    // Examines the next name; false at the end. Entries gone or filtered out are skipped.
    bool next(SearchRec& rec);
    // The next name for a listing of names only: where the folder tells an entry's type, its
    // name and the attributes that filter it, without examining it (no size or times).
    bool nextName(SearchRec& rec);
    int error() const { return error_; }
    std::size_t size() const { return names_.size(); }
    // Memory the names not yet taken hold.
    std::size_t heldBytes() const { return names_.heldBytes(); }

private:
    void closeFolder();

    std::string directory_; // native, ending in "/"
    int folder_ = -1;       // the folder, held while names are left to examine
    ListedNames names_;     // tagged with the folder's type of each entry, where it tells one
    int excluded_ = 0;
    int error_ = 0;
};

} // namespace platform
