// Replacing uploads on POSIX: the temporary file is created exclusively in the target's folder
// and held under an exclusive lock while it is written (a leftover is one nobody locks); the
// commit is fsync of the file, rename() over the target within the held folder, fsync of the
// folder.
#include "platform/ReplacingFile.h"

#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/HiddenNames.h"
#include "platform/LocalPath.h"
#include "platform/StableStorage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <random>
#include <set>

namespace platform {

namespace {

[[noreturn]] void fail(int error) {
    throw FileError(systemMessage(error), error);
}

uint64_t nextUnique() {
    static const uint64_t seed = [] {
        std::random_device random;
        return (uint64_t{random()} << 32) ^ random() ^ static_cast<uint64_t>(getpid());
    }();
    static std::atomic<uint64_t> counter{0};
    return seed + ++counter * 0x9E3779B97F4A7C15ull;
}

// Folders whose leftovers this process has removed already: a leftover can only come from an
// earlier run, so one look per folder and run is enough.
std::mutex cleanedMutex;
std::set<std::string> cleanedFolders;

void removeStaleUploadsAt(int folder) {
    const int scan = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (scan < 0)
        return;
    DIR* dir = fdopendir(scan);
    if (dir == nullptr) {
        close(scan);
        return;
    }
    while (const dirent* entry = readdir(dir)) {
        if (!isUploadTempName(entry->d_name))
            continue;
        const int fd =
            openat(folder, entry->d_name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        // An upload in progress holds its file locked; nobody holds a leftover.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            unlinkat(folder, entry->d_name, 0);
        close(fd);
    }
    closedir(dir);
}

void removeStaleUploadsOnce(const std::string& path, int folder) {
    {
        std::lock_guard<std::mutex> lock(cleanedMutex);
        if (!cleanedFolders.insert(path).second)
            return;
    }
    removeStaleUploadsAt(folder);
}

} // namespace

ReplacingFile::~ReplacingFile() {
    discard();
}

bool ReplacingFile::isOpen() const {
    return fd_ >= 0;
}

void ReplacingFile::open(const std::string& targetLocalPath) {
    discard();
    std::optional<std::string> target = toNativePathForNewName(targetLocalPath);
    if (!target || target->empty() || target->back() == '/')
        fail(ENOENT);
    struct stat st {};
    std::optional<mode_t> oldMode;
    if (lstat(target->c_str(), &st) == 0) {
        // A link (whose target the path rules found inside the served folder) keeps its place:
        // the file it leads to is the one replaced.
        if (S_ISLNK(st.st_mode)) {
            char real[PATH_MAX];
            if (realpath(target->c_str(), real) == nullptr || stat(real, &st) != 0)
                fail(ENOENT);
            *target = real;
        }
        if (S_ISDIR(st.st_mode))
            fail(EISDIR);
        if (!S_ISREG(st.st_mode))
            fail(EINVAL); // devices and FIFOs are not transferred
        // The read-only attribute holds for every account, as it does on Windows.
        if ((st.st_mode & S_IWUSR) == 0)
            fail(EACCES);
        oldMode = st.st_mode & 07777;
    }
    const std::size_t cut = target->rfind('/');
    const std::string folderPath = cut == 0 ? "/" : target->substr(0, cut);
    target_ = target->substr(cut + 1);
    folder_ = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) {
        const int error = errno;
        discard();
        fail(error);
    }
    removeStaleUploadsOnce(folderPath, folder_);
    for (int tries = 0; fd_ < 0; ++tries) {
        temp_ = uploadTempName(nextUnique());
        fd_ = openat(folder_, temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0 && (errno != EEXIST || tries > 16)) {
            const int error = errno;
            temp_.clear();
            discard();
            fail(error);
        }
    }
    // A file that replaces another keeps the old one's permissions.
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0 || (oldMode && fchmod(fd_, *oldMode) != 0)) {
        const int error = errno;
        discard();
        fail(error);
    }
}

int64_t ReplacingFile::write(const char* buf, int64_t len) {
    int64_t done = 0;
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

int64_t ReplacingFile::size() const {
    struct stat st {};
    if (fstat(fd_, &st) != 0)
        fail(errno);
    return st.st_size;
}

void ReplacingFile::commit() {
    if (fd_ < 0)
        fail(EBADF);
    auto failAndDiscard = [this](int error) {
        discard();
        fail(error);
    };
    if (!stableFlush([this] { return fsync(fd_) == 0; }))
        failAndDiscard(errno);
    if (renameat(folder_, temp_.c_str(), folder_, target_.c_str()) != 0)
        failAndDiscard(errno);
    temp_.clear(); // the name is the target's now
    const bool flushed = stableFlush([this] { return fsync(folder_) == 0; });
    const int error = errno;
    discard();
    if (!flushed)
        fail(error);
}

void ReplacingFile::discard() {
    if (!temp_.empty() && folder_ >= 0)
        unlinkat(folder_, temp_.c_str(), 0);
    temp_.clear();
    if (fd_ >= 0)
        ::close(fd_);
    if (folder_ >= 0)
        ::close(folder_);
    fd_ = -1;
    folder_ = -1;
}

void removeStaleUploads(const std::string& nativeFolder) {
    const int folder = ::open(nativeFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return;
    removeStaleUploadsAt(folder);
    close(folder);
}

} // namespace platform
