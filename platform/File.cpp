/*
 * Opens local files for transfers. The local path becomes a native path, the file is opened
 * without blocking, and then it is checked: only regular files pass, and writers are refused files
 * whose owner-write bit is clear. A non-blocking flock (shared or exclusive) is taken before
 * WriteCreate empties the file. Every failure throws FileError through fail. Once a descriptor
 * exists it is closed before the throw. Moves hand the descriptor over and leave the source at -1,
 * so only one object ever closes it.
 */
#include "platform/File.h"

#include "platform/FileSystem.h"
#include "platform/LocalPath.h"
#include "platform/StableStorage.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

namespace platform {

namespace {

[[noreturn]] void fail(int error) {
    throw FileError(systemMessage(error), error);
}

} // namespace

File::~File() {
    close();
}

// The source is left at -1, so its destructor closes nothing.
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
    const bool writing = mode != Mode::Read;
    int flags = O_CLOEXEC | O_NONBLOCK; // a FIFO must not block the open
    switch (mode) {
    case Mode::Read:
        flags |= O_RDONLY;
        break;
    case Mode::WriteCreate:
        flags |= O_WRONLY | O_CREAT; // no O_TRUNC: the lock comes first
        break;
    case Mode::ReadWriteExisting:
        flags |= O_RDWR;
        break;
    case Mode::WriteExisting:
        flags |= O_WRONLY;
        break;
    case Mode::Append:
        flags |= O_WRONLY | O_CREAT | O_APPEND;
        break;
    case Mode::Resume:
        flags |= O_WRONLY;
        break;
    }
    // The 0666 mode only matters when O_CREAT actually creates the file, and the umask still
    // narrows it.
    const int fd = ::open(native->c_str(), flags, 0666);
    if (fd < 0)
        fail(errno);
    // fd_ is not set yet, so close() would not release this descriptor; every refusal after the
    // open must go through here.
    auto refuse = [fd](int error) {
        ::close(fd);
        fail(error);
    };
    struct stat st {};
    if (fstat(fd, &st) != 0)
        refuse(errno);
    if (S_ISDIR(st.st_mode))
        refuse(EISDIR);
    if (!S_ISREG(st.st_mode))
        refuse(EINVAL); // devices and FIFOs are not transferred
    // The read-only attribute holds for every account, as it does on Windows.
    if (writing && (st.st_mode & S_IWUSR) == 0)
        refuse(EACCES);
    // Only the open had to be non-blocking; later reads and writes block as usual.
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        refuse(errno);
    // A shared lock keeps deletes and renames away (they test for it); an exclusive one keeps
    // every other opener away too.
    const bool shared = mode == Mode::Read || mode == Mode::Append || mode == Mode::Resume;
    // LOCK_NB turns a conflicting holder into an immediate EWOULDBLOCK, reported as EBUSY, which
    // systemMessage words as a sharing violation.
    if (flock(fd, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0)
        refuse(errno == EWOULDBLOCK ? EBUSY : errno);
    if (mode == Mode::WriteCreate && ftruncate(fd, 0) != 0)
        refuse(errno);
    fd_ = fd;
}

void File::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

int64_t File::read(char* buf, int64_t len) {
    for (;;) {
        // A short count is returned as it is, so callers loop; it is 0 only at the end of the
        // file.
        const ssize_t n = ::read(fd_, buf, static_cast<size_t>(len));
        if (n >= 0)
            return n;
        if (errno != EINTR)
            fail(errno);
    }
}

int64_t File::write(const char* buf, int64_t len) {
    int64_t done = 0;
    // Partial writes are continued from where they stopped. For example, with len 10 and a first
    // write of 6 bytes, the next call writes the remaining 4 from buf + 6.
    while (done < len) {
        const ssize_t n = ::write(fd_, buf + done, static_cast<size_t>(len - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
        }
        done += n;
    }
    return done;
}

int64_t File::seek(int64_t pos) {
    const off_t result = lseek(fd_, static_cast<off_t>(pos), SEEK_SET);
    if (result < 0)
        fail(errno);
    return result;
}

void File::flush() {
    // When stableFlush reports false, the errno left by the failed attempt becomes the FileError
    // code.
    if (!stableFlush([this] { return fsync(fd_) == 0; }))
        fail(errno);
}

int64_t File::size() const {
    struct stat st {};
    if (fstat(fd_, &st) != 0)
        fail(errno);
    return st.st_size;
}

} // namespace platform
