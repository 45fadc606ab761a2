/*
 * Opens local files for transfers behind the TTransferStream interface and turns platform file
 * errors into FtpServerException. OpenTransferFile picks the stream by mode. Replace writes
 * through a ReplacingFile that takes its name only at Commit, and every other mode reads or writes
 * the named file in place. Callers read or write, then call Commit to flush before the file is
 * closed; a new entry also has its folder flushed. TransferFileSize and CreateUniqueTempFile wrap
 * the platform calls, reporting failure as -1 or as an exception.
 */
#include "ftp/commands/TransferFile.h"

#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/ReplacingFile.h"

#include <cerrno>

namespace ftp {

namespace {

// Replace falls to Read here, but OpenTransferFile sends Replace to ReplacingTransferStream and
// never through this mapping.
platform::File::Mode PlatformMode(TransferOpenMode mode) {
    switch (mode) {
    case TransferOpenMode::Append:
        return platform::File::Mode::Append;
    case TransferOpenMode::Resume:
        return platform::File::Mode::Resume;
    case TransferOpenMode::Read:
    case TransferOpenMode::Replace:
        break;
    }
    return platform::File::Mode::Read;
}

// The platform's file errors become the engine's, with the system's wording kept.
template <typename Action> auto Guarded(Action action) -> decltype(action()) {
    try {
        return action();
    } catch (const platform::FileError& e) {
        throw FtpServerException(e.what());
    }
}

// A file read or written in place.
class FileTransferStream : public TTransferStream {
public:
    FileTransferStream(const TFtpString& localPath, TransferOpenMode mode, bool newEntry)
        : path_(localPath), newEntry_(newEntry) {
        Guarded([&] { file_.open(localPath, PlatformMode(mode)); });
    }
    int64_t Read(char* buf, int64_t len) override {
        return Guarded([&] { return file_.read(buf, len); });
    }
    int64_t Write(const char* buf, int64_t len) override {
        return Guarded([&] { return file_.write(buf, len); });
    }
    int64_t Seek(int64_t pos) override {
        return Guarded([&] { return file_.seek(pos); });
    }
    int FileHandle() const override { return file_.handle(); }
    int64_t FileSize() const override {
        return Guarded([&] { return file_.size(); });
    }
    void Commit() override {
        Guarded([&] { file_.flush(); });
        // For a newly created file, its folder is flushed too so that the new name is kept; a
        // failure reports errno's message. The close runs only when both flushes succeed.
        if (newEntry_ && !platform::flushFolderOf(path_))
            throw FtpServerException(platform::systemMessage(errno));
        file_.close();
    }

private:
    platform::File file_;
    TFtpString path_;
    bool newEntry_;
};

// A whole file written aside; Commit() gives it its name.
class ReplacingTransferStream : public TTransferStream {
public:
    explicit ReplacingTransferStream(const TFtpString& localPath) {
        Guarded([&] { file_.open(localPath); });
    }
    // There is nothing to read, so this reports 0 bytes as for an empty file.
    int64_t Read(char*, int64_t) override { return 0; }
    int64_t Write(const char* buf, int64_t len) override {
        return Guarded([&] { return file_.write(buf, len); });
    }
    // Written from its start only.
    int64_t Seek(int64_t pos) override { return pos == 0 ? 0 : -1; }
    int64_t FileSize() const override {
        return Guarded([&] { return file_.size(); });
    }
    void Commit() override {
        Guarded([&] { file_.commit(); });
    }

private:
    platform::ReplacingFile file_;
};

} // namespace

std::unique_ptr<TTransferStream> OpenTransferFile(const TFtpString& localPath,
                                                  TransferOpenMode mode, bool newEntry) {
    if (mode == TransferOpenMode::Replace)
        return std::make_unique<ReplacingTransferStream>(localPath);
    return std::make_unique<FileTransferStream>(localPath, mode, newEntry);
}

// -1 marks a missing file, which an empty file's size of 0 cannot be confused with.
int64_t TransferFileSize(const TFtpString& localPath) {
    // The exact file only: a transfer never opens what a wildcard search would match.
    return platform::fileSize(localPath).value_or(-1);
}

TFtpString CreateUniqueTempFile(const TFtpString& localDirectory) {
    const auto path = platform::createUniqueTempFile(localDirectory);
    // errno is read right after the failing call, so the message describes that failure.
    if (!path)
        throw FtpServerException(platform::systemMessage(errno));
    return *path;
}

} // namespace ftp
