// Replacing uploads on Windows: the temporary file is created new in the target's folder and
// held without sharing while it is written (a leftover is one that can be deleted). The commit
// is FlushFileBuffers, then the rename over the target through the open handle with POSIX
// semantics (Windows 10 1709 and later, on NTFS: readers of the old file keep reading it), and
// a second FlushFileBuffers for the new name. Where the system cannot rename so (older systems,
// FAT and exFAT volumes, Wine), MoveFileExW with MOVEFILE_REPLACE_EXISTING and
// MOVEFILE_WRITE_THROUGH does it; that move is refused while the old file is open, so it is
// tried again until the readers have let go, for at most ReplaceWaitMs.
#include "platform/ReplacingFile.h"

#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/HiddenNames.h"
#include "platform/LocalPath.h"
#include "platform/StableStorage.h"
#include "platform/win/WinText.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <vector>

namespace platform {

namespace {

constexpr DWORD ReplaceWaitMs = 30000;
constexpr DWORD RetryMs = 50;

// FILE_RENAME_INFO as FileRenameInfoEx reads it (Windows 10 1607 and later): a word of flags
// where older headers have the one-byte ReplaceIfExists.
struct RenameInfoEx {
    DWORD Flags;
    HANDLE RootDirectory;
    DWORD FileNameLength;
    WCHAR FileName[1];
};
const auto FileRenameInfoExClass = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD RenameReplaceIfExists = 0x1;
constexpr DWORD RenamePosixSemantics = 0x2;

[[noreturn]] void fail(int error) {
    throw FileError(systemMessage(error), error);
}

[[noreturn]] void failWith(DWORD error) {
    fail(win::errnoFromWin32(error));
}

HANDLE handleOf(void* h) {
    return static_cast<HANDLE>(h);
}

uint64_t nextUnique() {
    static const uint64_t seed = [] {
        std::random_device random;
        return (uint64_t{random()} << 32) ^ random() ^ GetCurrentProcessId();
    }();
    static std::atomic<uint64_t> counter{0};
    return seed + ++counter * 0x9E3779B97F4A7C15ull;
}

// Another opener holds the old file (a reader on a system without the POSIX rename).
bool busy(DWORD error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
           error == ERROR_LOCK_VIOLATION;
}

// The system or the volume has no rename with POSIX semantics.
bool unsupported(DWORD error) {
    return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
           error == ERROR_INVALID_FUNCTION || error == ERROR_CALL_NOT_IMPLEMENTED ||
           error == ERROR_INVALID_LEVEL;
}

bool renameByHandle(HANDLE h, const std::wstring& target) {
    std::vector<unsigned char> buffer(sizeof(RenameInfoEx) + target.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<RenameInfoEx*>(buffer.data());
    info->Flags = RenameReplaceIfExists | RenamePosixSemantics;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, target.data(), target.size() * sizeof(wchar_t));
    return SetFileInformationByHandle(h, FileRenameInfoExClass, info,
                                      static_cast<DWORD>(buffer.size())) != 0;
}

// Folders whose leftovers this process has removed already: a leftover can only come from an
// earlier run, so one look per folder and run is enough.
std::mutex cleanedMutex;
std::set<std::wstring> cleanedFolders;

void removeStaleUploadsIn(const std::wstring& folder) {
    WIN32_FIND_DATAW data{};
    const HANDLE find = FindFirstFileW((folder + L"\\.tessaro-upload-*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        // An upload in progress holds its file unshared, so only a leftover is deleted.
        if (isUploadTempName(win::narrow(data.cFileName)))
            DeleteFileW((folder + L"\\" + data.cFileName).c_str());
    } while (FindNextFileW(find, &data));
    FindClose(find);
}

void removeStaleUploadsOnce(const std::wstring& folder) {
    std::wstring key = folder;
    CharLowerBuffW(key.data(), static_cast<DWORD>(key.size()));
    {
        std::lock_guard<std::mutex> lock(cleanedMutex);
        if (!cleanedFolders.insert(key).second)
            return;
    }
    removeStaleUploadsIn(folder);
}

} // namespace

ReplacingFile::~ReplacingFile() {
    discard();
}

bool ReplacingFile::isOpen() const {
    return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE;
}

void ReplacingFile::open(const std::string& targetLocalPath) {
    discard();
    const std::optional<std::string> native = toNativePathForNewName(targetLocalPath);
    if (!native || native->empty() || native->back() == '\\')
        fail(ENOENT);
    target_ = win::wide(*native);
    const DWORD attributes = GetFileAttributesW(target_.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            fail(EISDIR);
        // The system refuses it too, but only at the very end.
        if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
            fail(EACCES);
    }
    const std::size_t cut = target_.find_last_of(L'\\');
    const std::wstring folder = target_.substr(0, cut);
    removeStaleUploadsOnce(folder);
    for (int tries = 0; !isOpen(); ++tries) {
        temp_ = folder + L"\\" + win::wide(uploadTempName(nextUnique()));
        const HANDLE h = CreateFileW(temp_.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            handle_ = h;
            break;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS || tries > 16) {
            temp_.clear();
            failWith(error);
        }
    }
    // Devices ("CON", "COM1" in any folder) are never replaced.
    if (GetFileType(handleOf(handle_)) != FILE_TYPE_DISK) {
        discard();
        fail(EINVAL);
    }
}

int64_t ReplacingFile::write(const char* buf, int64_t len) {
    int64_t total = 0;
    while (total < len) {
        const int64_t left = len - total;
        const DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
        DWORD done = 0;
        if (!WriteFile(handleOf(handle_), buf + total, chunk, &done, nullptr))
            failWith(GetLastError());
        total += done;
    }
    return total;
}

int64_t ReplacingFile::size() const {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handleOf(handle_), &size))
        failWith(GetLastError());
    return size.QuadPart;
}

void ReplacingFile::commit() {
    if (!isOpen())
        fail(EBADF);
    auto failAndDiscard = [this](DWORD error) {
        discard();
        failWith(error);
    };
    const HANDLE h = handleOf(handle_);
    if (!stableFlush([h] { return FlushFileBuffers(h) != 0; }))
        failAndDiscard(GetLastError());
    const ULONGLONG deadline = GetTickCount64() + ReplaceWaitMs;
    bool byHandle = true;
    for (;;) {
        if (byHandle) {
            if (renameByHandle(h, target_)) {
                temp_.clear(); // the name is the target's now
                const bool flushed = stableFlush([h] { return FlushFileBuffers(h) != 0; });
                const DWORD error = GetLastError();
                discard();
                if (!flushed)
                    failWith(error);
                return;
            }
            const DWORD error = GetLastError();
            if (unsupported(error)) {
                // The move needs the file closed; nobody else may open it meanwhile anyway.
                byHandle = false;
                CloseHandle(h);
                handle_ = INVALID_HANDLE_VALUE;
                continue;
            }
            if (!busy(error) || GetTickCount64() >= deadline)
                failAndDiscard(error);
        } else {
            const bool moved = stableFlush([this] {
                return MoveFileExW(temp_.c_str(), target_.c_str(),
                                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
            });
            if (moved) {
                temp_.clear();
                discard();
                return;
            }
            const DWORD error = GetLastError();
            if (!busy(error) || GetTickCount64() >= deadline)
                failAndDiscard(error);
        }
        Sleep(RetryMs);
    }
}

void ReplacingFile::discard() {
    if (isOpen())
        CloseHandle(handleOf(handle_));
    handle_ = INVALID_HANDLE_VALUE;
    if (!temp_.empty())
        DeleteFileW(temp_.c_str());
    temp_.clear();
}

void removeStaleUploads(const std::string& nativeFolder) {
    std::wstring folder = win::wide(nativeFolder);
    while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/'))
        folder.pop_back();
    removeStaleUploadsIn(folder);
}

} // namespace platform
