// Transfer files on Windows: CreateFileW with the system's share modes. A reader shares the
// file with everyone and lets it be replaced; an append shares it with readers and other
// appends, a resumed upload with readers; any other writer holds it alone. A conflicting open
// fails at once with the sharing violation.
#include "platform/File.h"

#include "platform/FileSystem.h"
#include "platform/LocalPath.h"
#include "platform/StableStorage.h"
#include "platform/win/WinText.h"

#include <cerrno>
#include <optional>
#include <utility>

namespace platform {

namespace {

[[noreturn]] void fail(int error) {
    throw FileError(systemMessage(error), error);
}

[[noreturn]] void failLast() {
    fail(win::errnoFromWin32(GetLastError()));
}

// The layer keeps handles as int: Windows keeps only the low 32 bits of a handle
// significant, and INVALID_HANDLE_VALUE becomes -1.
HANDLE handleOf(int fd) {
    return LongToHandle(fd);
}

} // namespace

File::~File() {
    close();
}

File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void File::open(const std::string& localPath, Mode mode) {
    close();
    const std::optional<std::string> native = toNativePath(localPath);
    if (!native)
        fail(ENOENT);
    const std::wstring path = win::wide(*native);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        fail(EISDIR);
    // The system refuses it too, but not for every account under every file system.
    if (mode != Mode::Read && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        fail(EACCES);
    DWORD access = GENERIC_WRITE;
    DWORD share = 0;
    DWORD disposition = OPEN_EXISTING;
    switch (mode) {
    case Mode::Read:
        access = GENERIC_READ;
        share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        break;
    case Mode::WriteCreate:
        disposition = OPEN_ALWAYS; // emptied once held, keeping its attributes
        break;
    case Mode::ReadWriteExisting:
        access = GENERIC_READ | GENERIC_WRITE;
        break;
    case Mode::WriteExisting:
        break;
    case Mode::Append:
        access = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
        share = FILE_SHARE_READ | FILE_SHARE_WRITE;
        disposition = OPEN_ALWAYS;
        break;
    case Mode::Resume:
        share = FILE_SHARE_READ;
        break;
    }
    HANDLE h = CreateFileW(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE)
        failLast();
    auto refuse = [h](int error) {
        CloseHandle(h);
        fail(error);
    };
    // Devices ("CON", "NUL", "COM1" in any folder) and pipes are not transferred.
    if (GetFileType(h) != FILE_TYPE_DISK)
        refuse(EINVAL);
    if (mode == Mode::WriteCreate && !SetEndOfFile(h))
        refuse(win::errnoFromWin32(GetLastError()));
    fd_ = HandleToLong(h);
}

void File::close() {
    if (fd_ >= 0) {
        CloseHandle(handleOf(fd_));
        fd_ = -1;
    }
}

int64_t File::read(char* buf, int64_t len) {
    const DWORD chunk = len > 0x40000000 ? 0x40000000 : static_cast<DWORD>(len);
    DWORD done = 0;
    if (!ReadFile(handleOf(fd_), buf, chunk, &done, nullptr))
        failLast();
    return done;
}

int64_t File::write(const char* buf, int64_t len) {
    int64_t total = 0;
    while (total < len) {
        const int64_t left = len - total;
        const DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
        DWORD done = 0;
        if (!WriteFile(handleOf(fd_), buf + total, chunk, &done, nullptr))
            failLast();
        total += done;
    }
    return total;
}

int64_t File::seek(int64_t pos) {
    LARGE_INTEGER to{};
    to.QuadPart = pos;
    LARGE_INTEGER now{};
    if (!SetFilePointerEx(handleOf(fd_), to, &now, FILE_BEGIN))
        failLast();
    return now.QuadPart;
}

void File::flush() {
    if (!stableFlush([this] { return FlushFileBuffers(handleOf(fd_)) != 0; }))
        failLast();
}

int64_t File::size() const {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handleOf(fd_), &size))
        failLast();
    return size.QuadPart;
}

} // namespace platform
