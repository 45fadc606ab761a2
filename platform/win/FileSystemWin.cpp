// File tests and operations on Windows, through the wide-character API. Failures leave errno
// set from the system's error (see win/WinText.cpp).
#include "platform/FileSystem.h"

#include <utility>

#include "platform/File.h"
#include "platform/LocalPath.h"
#include "platform/ReplacingFile.h"
#include "platform/StableStorage.h"
#include "platform/win/WinText.h"

#include <cerrno>
#include <cstring>
#include <vector>

namespace platform {

namespace {

// Resolves a local path; on failure errno is ENOENT, as for any path that is not there.
std::optional<std::wstring> native(const std::string& localPath) {
    const std::optional<std::string> path = toNativePath(localPath);
    if (!path) {
        errno = ENOENT;
        return std::nullopt;
    }
    return win::wide(*path);
}

std::optional<DWORD> attributesOf(const std::string& localPath) {
    const std::optional<std::wstring> path = native(localPath);
    if (!path)
        return std::nullopt;
    const DWORD attributes = GetFileAttributesW(path->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        win::failed();
        return std::nullopt;
    }
    return attributes;
}

} // namespace

bool fileExists(const std::string& localPath) {
    const std::optional<DWORD> attributes = attributesOf(localPath);
    return attributes && (*attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool directoryExists(const std::string& localPath) {
    const std::optional<DWORD> attributes = attributesOf(localPath);
    return attributes && (*attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The file's own record, not its folder entry: the latter may lag behind a file that another
// program is writing.
std::optional<int64_t> fileSize(const std::string& localPath) {
    const std::optional<std::wstring> path = native(localPath);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!path || !GetFileAttributesExW(path->c_str(), GetFileExInfoStandard, &data)) {
        if (path)
            win::failed();
        return std::nullopt;
    }
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return std::nullopt;
    return static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) |
                                data.nFileSizeLow);
}

// The system refuses a read-only file and one that a transfer holds open.
bool deleteFile(const std::string& localPath) {
    const std::optional<DWORD> attributes = attributesOf(localPath);
    if (!attributes)
        return false;
    if ((*attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        errno = EISDIR;
        return false;
    }
    return DeleteFileW(native(localPath)->c_str()) || win::failed();
}

bool createDirectory(const std::string& localPath) {
    const std::optional<std::wstring> path = native(localPath);
    return path && (CreateDirectoryW(path->c_str(), nullptr) || win::failed());
}

bool removeDirectory(const std::string& localPath) {
    const std::optional<std::wstring> path = native(localPath);
    if (!path)
        return false;
    removeStaleUploads(win::narrow(*path));
    return RemoveDirectoryW(path->c_str()) || win::failed();
}

// A folder opened for writing can be flushed like a file. Where it cannot be opened so, the
// file's own flush has to do: NTFS journals the entry with the file's metadata.
bool flushFolderOf(const std::string& localPath) {
    const std::optional<std::wstring> path = native(localPath);
    if (!path)
        return false;
    const std::size_t cut = path->find_last_of(L'\\');
    const std::wstring folder = cut == std::wstring::npos ? *path : path->substr(0, cut + 1);
    const HANDLE h = CreateFileW(folder.c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return true;
    const bool ok = stableFlush([h] { return FlushFileBuffers(h) != 0; });
    CloseHandle(h);
    return ok;
}

// Without MOVEFILE_REPLACE_EXISTING the system never replaces a target, and without
// MOVEFILE_COPY_ALLOWED it stays within one volume. A rename that only changes the case of the
// name goes by way of a name of its own, since not every file system takes it in one step.
bool moveNoReplace(const std::string& fromLocalPath, const std::string& toLocalPath) {
    const std::optional<std::wstring> from = native(fromLocalPath);
    if (!from)
        return false;
    const std::optional<std::wstring> to = native(toLocalPath);
    if (!to)
        return false;
    if (*from != *to && sameEntry(fromLocalPath, toLocalPath)) {
        const std::wstring step = *from + L".tessaro-rename";
        if (!MoveFileExW(from->c_str(), step.c_str(), 0))
            return win::failed();
        if (MoveFileExW(step.c_str(), to->c_str(), 0))
            return true;
        const DWORD error = GetLastError();
        MoveFileExW(step.c_str(), from->c_str(), 0); // the old name back
        SetLastError(error);
        return win::failed();
    }
    return MoveFileExW(from->c_str(), to->c_str(), 0) || win::failed();
}

namespace {

// The volume and file index that tell one entry from every other, whatever its path.
std::optional<std::pair<DWORD, uint64_t>> identityOf(const std::string& localPath) {
    const std::optional<std::wstring> path = native(localPath);
    if (!path)
        return std::nullopt;
    HANDLE h = CreateFileW(path->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    if (!ok)
        return std::nullopt;
    return std::make_pair(info.dwVolumeSerialNumber,
                          (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
}

} // namespace

bool sameEntry(const std::string& localPathA, const std::string& localPathB) {
    const auto a = identityOf(localPathA);
    const auto b = identityOf(localPathB);
    return a && b && *a == *b;
}

std::optional<FileTime> lastWriteTime(const std::string& localPath) {
    const std::optional<std::wstring> path = native(localPath);
    if (!path)
        return std::nullopt;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path->c_str(), GetFileExInfoStandard, &data)) {
        win::failed();
        return std::nullopt;
    }
    return win::fromFileTime(data.ftLastWriteTime);
}

bool setLastWriteTime(const std::string& localPath, const FileTime& time) {
    File file;
    try {
        file.open(localPath, File::Mode::WriteExisting);
    } catch (const FileError& e) {
        errno = e.code();
        return false;
    }
    const FILETIME ft = win::toFileTime(time);
    return SetFileTime(LongToHandle(file.handle()), nullptr, nullptr, &ft) || win::failed();
}

// GetTempFileNameW with the unique number 0 creates "FTP" + up to four hexadecimal digits +
// ".tmp" in the folder.
std::optional<std::string> createUniqueTempFile(const std::string& localDirectory) {
    std::string dir = localDirectory;
    if (dir.empty() || (dir.back() != '\\' && dir.back() != '/'))
        dir += '\\';
    const std::optional<std::wstring> path = native(dir);
    if (!path)
        return std::nullopt;
    std::vector<wchar_t> name(MAX_PATH + 1);
    if (GetTempFileNameW(path->c_str(), L"FTP", 0, name.data()) == 0) {
        win::failed();
        return std::nullopt;
    }
    std::string full = win::narrow(name.data());
    const size_t cut = full.find_last_of('\\');
    return dir + full.substr(cut == std::string::npos ? 0 : cut + 1);
}

std::string systemMessage(int error) {
    // The texts are the system's: those of the C library, and for a sharing violation
    // (which it has no errno for) the one Windows shows.
    if (error == EBUSY)
        return "The process cannot access the file because it is being used by another process";
    return std::strerror(error);
}

} // namespace platform
