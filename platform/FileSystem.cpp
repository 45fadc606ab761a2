/*
 * Path-level operations that keep Windows rules on top of POSIX calls. Each resolves its local
 * path through native(), so a path that cannot be resolved fails like a missing one. Each reports
 * failure through its return value with errno set for the caller. Deletes and moves first probe
 * the lock that File::open takes: an exclusive non-blocking flock only succeeds when no open File
 * holds the file. moveNoReplace tries three ways in turn to rename without ever replacing an
 * existing entry. systemMessage supplies the wording that FileError carries.
 */
#include "platform/FileSystem.h"

#include "platform/File.h"
#include "platform/LocalPath.h"
#include "platform/ReplacingFile.h"
#include "platform/StableStorage.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace platform {

namespace {

// Resolves a local path; on failure errno is ENOENT, as for any path that is not there.
std::optional<std::string> native(const std::string& localPath) {
    std::optional<std::string> path = toNativePath(localPath);
    if (!path)
        errno = ENOENT;
    return path;
}

// stat follows symbolic links, so fileExists is true for a link to a regular file. A failed
// resolve and a failed stat both give nullopt, with errno from whichever failed.
std::optional<struct stat> statOf(const std::string& localPath) {
    const std::optional<std::string> path = native(localPath);
    struct stat st {};
    if (!path || stat(path->c_str(), &st) != 0)
        return std::nullopt;
    return st;
}

// Windows refuses to delete a read-only file, and to delete or move one that is open for a
// transfer; the transfer's lock tells the latter. A read-only file may still be moved.
bool mayRemoveFile(const std::string& nativePath, bool readOnlyBlocks = true) {
    // O_NONBLOCK keeps a FIFO from stalling the probe; only regular files are then examined.
    const int fd = open(nativePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return true; // nothing to protect; the operation itself reports any error
    struct stat st {};
    bool allowed = true;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        if (readOnlyBlocks && (st.st_mode & S_IWUSR) == 0) {
            allowed = false;
            errno = EACCES;
        } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            allowed = false;
            errno = EBUSY;
        }
    }
    // close() may overwrite errno, and callers read the EACCES or EBUSY set above.
    const int saved = errno;
    close(fd);
    errno = saved;
    return allowed;
}

bool isUnsupported(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

} // namespace

bool fileExists(const std::string& localPath) {
    const std::optional<struct stat> st = statOf(localPath);
    return st && S_ISREG(st->st_mode);
}

bool directoryExists(const std::string& localPath) {
    const std::optional<struct stat> st = statOf(localPath);
    return st && S_ISDIR(st->st_mode);
}

std::optional<int64_t> fileSize(const std::string& localPath) {
    const std::optional<struct stat> st = statOf(localPath);
    if (!st || !S_ISREG(st->st_mode))
        return std::nullopt;
    return static_cast<int64_t>(st->st_size);
}

bool deleteFile(const std::string& localPath) {
    const std::optional<std::string> path = native(localPath);
    if (!path)
        return false;
    struct stat st {};
    // lstat checks the entry itself, so a symbolic link is unlinked rather than its target, and
    // only regular files get the read-only and lock checks.
    if (lstat(path->c_str(), &st) != 0)
        return false;
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    if (S_ISREG(st.st_mode) && !mayRemoveFile(*path))
        return false;
    return unlink(path->c_str()) == 0;
}

bool createDirectory(const std::string& localPath) {
    const std::optional<std::string> path = native(localPath);
    return path && mkdir(path->c_str(), 0777) == 0;
}

bool removeDirectory(const std::string& localPath) {
    const std::optional<std::string> path = native(localPath);
    if (!path)
        return false;
    removeStaleUploads(*path);
    return rmdir(path->c_str()) == 0;
}

bool flushFolderOf(const std::string& localPath) {
    const std::optional<std::string> path = native(localPath);
    if (!path)
        return false;
    const std::size_t cut = path->rfind('/');
    // The folder is everything before the last slash. For example, "/a/b" cuts at 2 and gives
    // "/a", while "/b" cuts at 0 and gives "/".
    const std::string folder = cut == 0 || cut == std::string::npos ? "/" : path->substr(0, cut);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = stableFlush([fd] { return fsync(fd) == 0; });
    const int saved = errno;
    close(fd);
    errno = saved;
    return ok;
}

bool moveNoReplace(const std::string& fromLocalPath, const std::string& toLocalPath) {
    const std::optional<std::string> from = native(fromLocalPath);
    if (!from)
        return false;
    std::optional<std::string> to = toNativePathForNewName(toLocalPath);
    if (!to) {
        errno = ENOENT;
        return false;
    }
    struct stat st {};
    if (lstat(from->c_str(), &st) != 0)
        return false;
    // The target in another case is an existing entry, unless it is the source itself: then
    // the rename only changes the case of its name.
    const std::optional<std::string> existing = native(toLocalPath);
    struct stat target {};
    // A case-only rename passes this check. For example, when "a.txt" is renamed to "A.TXT",
    // existing resolves to a.txt itself, and the same device and inode mean it is not a conflict.
    if (existing && *existing != *to && lstat(existing->c_str(), &target) == 0 &&
        !(target.st_dev == st.st_dev && target.st_ino == st.st_ino)) {
        errno = EEXIST;
        return false;
    }
    // Passing false lets a read-only file be moved, but a file open for a transfer still blocks
    // the move.
    if (S_ISREG(st.st_mode) && !mayRemoveFile(*from, false))
        return false;
    // With RENAME_NOREPLACE, the kernel fails with EEXIST itself if the target appears, so there
    // is no window between check and rename.
    if (renameat2(AT_FDCWD, from->c_str(), AT_FDCWD, to->c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (!isUnsupported(errno))
        return false;
    // A file system without the flag: a hard link cannot replace anything either.
    if (!S_ISDIR(st.st_mode)) {
        // link fails with EEXIST when the target exists; only after the new name is in place is
        // the old one removed.
        if (link(from->c_str(), to->c_str()) == 0) {
            if (unlink(from->c_str()) == 0)
                return true;
            const int saved = errno;
            unlink(to->c_str()); // keep the file under its old name only
            errno = saved;
            return false;
        }
        // The fallback below is reached only when hard links are refused with EPERM or an
        // unsupported code; any other error, including EEXIST, is final.
        if (errno == EEXIST || !(errno == EPERM || isUnsupported(errno)))
            return false;
    }
    // Last resort; the window between check and rename cannot be closed here.
    if (lstat(to->c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return rename(from->c_str(), to->c_str()) == 0;
}

bool sameEntry(const std::string& localPathA, const std::string& localPathB) {
    const std::optional<std::string> a = native(localPathA);
    const std::optional<std::string> b = native(localPathB);
    struct stat sa {
    }, sb{};
    // lstat compares the entries themselves, so two distinct links to one file are not the same
    // entry.
    return a && b && lstat(a->c_str(), &sa) == 0 && lstat(b->c_str(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::optional<FileTime> lastWriteTime(const std::string& localPath) {
    const std::optional<struct stat> st = statOf(localPath);
    if (!st)
        return std::nullopt;
    return FileTime{st->st_mtim.tv_sec, static_cast<int32_t>(st->st_mtim.tv_nsec)};
}

bool setLastWriteTime(const std::string& localPath, const FileTime& time) {
    File file;
    try {
        // WriteExisting takes the exclusive lock and refuses read-only files, so the time is not
        // set on a file open for a transfer (EBUSY) or on a read-only one (EACCES).
        file.open(localPath, File::Mode::WriteExisting);
    } catch (const FileError& e) {
        errno = e.code();
        return false;
    }
    // UTIME_OMIT leaves the access time as it is; the second element sets the modification time.
    const timespec times[2] = {{0, UTIME_OMIT}, {time.seconds, time.nanoseconds}};
    return futimens(file.handle(), times) == 0;
}

std::optional<std::string> createUniqueTempFile(const std::string& localDirectory) {
    std::string dir = localDirectory;
    if (dir.empty() || (dir.back() != '\\' && dir.back() != '/'))
        dir += '\\';
    // Start somewhere different each time, as the Windows call does with its clock.
    const unsigned start = static_cast<unsigned>(std::time(nullptr) ^ getpid()) & 0xFFFF;
    for (unsigned i = 0; i < 0x10000; ++i) {
        const unsigned number = (start + i) & 0xFFFF;
        // Zero is skipped, so at most 65535 names are tried before giving up.
        if (number == 0)
            continue;
        char name[16];
        std::snprintf(name, sizeof name, "FTP%X.tmp", number);
        const std::optional<std::string> path = native(dir + name);
        if (!path)
            return std::nullopt;
        // O_EXCL makes the create fail with EEXIST when the name is taken, so a returned name was
        // created by this call. The file is left empty and closed.
        const int fd = open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            close(fd);
            // The result is in local form, with the directory as the caller gave it, not the
            // native path.
            return dir + name;
        }
        if (errno != EEXIST)
            return std::nullopt;
    }
    errno = EEXIST;
    return std::nullopt;
}

std::string systemMessage(int error) {
    if (error == EBUSY)
        return "The process cannot access the file because it is being used by another process";
    char buf[256];
    // Assigning the result to std::string needs the GNU strerror_r, which returns a pointer to the
    // text (in buf or a static string); that text is copied into the result.
    return strerror_r(error, buf, sizeof buf);
}

} // namespace platform
