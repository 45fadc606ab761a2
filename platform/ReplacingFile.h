#pragma once
// An upload that writes a whole file: its bytes go to a temporary file beside the target (a
// name hidden from clients), and only commit() gives them the target's name, once they are on
// stable storage. Until then every reader of the target gets its old content, byte for byte;
// whatever ends the upload otherwise (an error, discard(), the destructor, the process killed)
// leaves the target as it was. A leftover of a killed process is removed by the next replacing
// upload into its folder in a later run, and by the removal of its folder.

#include <cstdint>
#include <string>

namespace platform {

class ReplacingFile {
public:
    ReplacingFile() = default;
    ~ReplacingFile(); // discards what was not committed
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Creates the temporary file in the target's folder. Throws FileError (the system's
    // message) when the folder cannot take it, or the target is a folder, a device or a
    // read-only file.
    void open(const std::string& targetLocalPath);
    bool isOpen() const;
    // Throws FileError, for example when the disk is full.
    int64_t write(const char* buf, int64_t len);
    int64_t size() const;
    // Flushes the file to stable storage, gives it the target's name (replacing an old file
    // whose readers keep the content they opened) and puts that name on stable storage too.
    // May run on another thread than the one that wrote. Throws FileError; the temporary
    // file is gone then and the target as it was, unless the last flush of the name failed.
    void commit();
    // Removes the temporary file; the target stays as it was.
    void discard();

private:
#ifdef _WIN32
    void* handle_ = nullptr; // INVALID_HANDLE_VALUE when closed
    std::wstring temp_;
    std::wstring target_;
#else
    int fd_ = -1;
    int folder_ = -1;
    std::string temp_;   // name within the folder
    std::string target_; // name within the folder
#endif
};

// Removes the leftovers of replacing uploads that no process writes any more from a folder
// (a native path); those still being written stay.
void removeStaleUploads(const std::string& nativeFolder);

} // namespace platform
