#include "ftp/commands/TransferFile.h"

#include "platform/File.h"
#include "platform/FileSystem.h"

#include <cerrno>

namespace ftp {

namespace {

platform::File::Mode PlatformMode(TransferOpenMode mode) {
    switch (mode) {
    case TransferOpenMode::Read:
        return platform::File::Mode::Read;
    case TransferOpenMode::Append:
        return platform::File::Mode::Append;
    case TransferOpenMode::WriteExisting:
        return platform::File::Mode::WriteExisting;
    case TransferOpenMode::CreateTruncate:
        break;
    }
    return platform::File::Mode::WriteCreate;
}

// The platform's file errors become the engine's, with the system's wording kept.
class FileTransferStream : public TTransferStream {
public:
    void Open(const TFtpString& localPath, TransferOpenMode mode) {
        try {
            file_.open(localPath, PlatformMode(mode));
        } catch (const platform::FileError& e) {
            throw FtpServerException(e.what());
        }
    }
    int64_t Read(char* buf, int64_t len) override {
        try {
            return file_.read(buf, len);
        } catch (const platform::FileError& e) {
            throw FtpServerException(e.what());
        }
    }
    int64_t Write(const char* buf, int64_t len) override {
        try {
            return file_.write(buf, len);
        } catch (const platform::FileError& e) {
            throw FtpServerException(e.what());
        }
    }
    int64_t Seek(int64_t pos) override {
        try {
            return file_.seek(pos);
        } catch (const platform::FileError& e) {
            throw FtpServerException(e.what());
        }
    }
    int FileHandle() const override { return file_.handle(); }
    int64_t FileSize() const override {
        try {
            return file_.size();
        } catch (const platform::FileError& e) {
            throw FtpServerException(e.what());
        }
    }

private:
    platform::File file_;
};

// An append opens its file for each block only, so that appends of several sessions all land,
// each block at the end of the file as it is when the block is written.
class AppendTransferStream : public TTransferStream {
public:
    explicit AppendTransferStream(const TFtpString& localPath) : path_(localPath) {}
    int64_t Read(char*, int64_t) override { return 0; }
    int64_t Write(const char* buf, int64_t len) override {
        try {
            platform::File file;
            file.open(path_, platform::File::Mode::Append);
            return file.write(buf, len);
        } catch (const platform::FileError& e) {
            throw FtpServerException(e.what());
        }
    }
    int64_t Seek(int64_t pos) override { return pos; }

private:
    TFtpString path_;
};

} // namespace

std::unique_ptr<TTransferStream> OpenTransferFile(const TFtpString& localPath,
                                                  TransferOpenMode mode) {
    if (mode == TransferOpenMode::Append) {
        // Opened once now, so that a file that cannot be written fails at once.
        FileTransferStream probe;
        probe.Open(localPath, mode);
        return std::make_unique<AppendTransferStream>(localPath);
    }
    auto stream = std::make_unique<FileTransferStream>();
    stream->Open(localPath, mode);
    return stream;
}

int64_t TransferFileSize(const TFtpString& localPath) {
    // The exact file only: a transfer never opens what a wildcard search would match.
    return platform::fileSize(localPath).value_or(-1);
}

TFtpString CreateUniqueTempFile(const TFtpString& localDirectory) {
    const auto path = platform::createUniqueTempFile(localDirectory);
    if (!path)
        throw FtpServerException(platform::systemMessage(errno));
    return *path;
}

} // namespace ftp
