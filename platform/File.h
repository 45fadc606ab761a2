#pragma once
// An open local file for transfers, with Windows-like sharing: downloads, appends and resumed
// uploads share a file (each with the others' rules, below), other writers hold it alone, and a
// conflicting open fails at once instead of waiting. While any of them holds the file it is not
// deleted or renamed by the operations of FileSystem.h. Which writers may share one file is
// the engine's to decide among its sessions; on Windows the system decides it too.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace platform {

// An error of the file system, with the system's wording and its errno value.
class FileError : public std::runtime_error {
public:
    FileError(const std::string& message, int code) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

class File {
public:
    enum class Mode {
        Read,              // existing file; shared with readers and writers, and may be
                           // replaced (deleted) under it: it keeps the content it opened
        WriteCreate,       // created or emptied, held alone
        ReadWriteExisting, // existing file, held alone
        WriteExisting,     // existing file, held alone
        Append,            // created when missing, every write goes to its end as it is
                           // then; shared with readers and other appends
        Resume,            // existing file, written in place; shared with readers
    };

    File() = default;
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;

    // Throws FileError. A file that another open holds in a conflicting mode is left as it
    // is: WriteCreate empties the file only after it holds it alone.
    void open(const std::string& localPath, Mode mode);
    bool isOpen() const { return fd_ >= 0; }
    void close();

    // Each throws FileError with the system's message.
    int64_t read(char* buf, int64_t len); // 0 at the end of the file
    int64_t write(const char* buf, int64_t len);
    int64_t seek(int64_t pos); // from the start; returns the new position
    int64_t size() const;
    // Puts what was written on stable storage (its data and its own metadata).
    void flush();
    int handle() const { return fd_; }

private:
    int fd_ = -1;
};

} // namespace platform
