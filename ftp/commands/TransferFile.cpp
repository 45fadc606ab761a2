#include "ftp/commands/TransferFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <random>

namespace ftp {

namespace {

// "C:\a\b" -> "/a/b": on this platform the whole file system is drive C:.
QString NativePath(const TFtpString& localPath) {
    TFtpString p = localPath;
    if (p.size() >= 2 && p[1] == ':')
        p = p.substr(2);
    for (char& c : p)
        if (c == '\\')
            c = '/';
    return QString::fromStdString(p.empty() ? "/" : p);
}

class QFileStream : public TTransferStream {
public:
    explicit QFileStream(const QString& path) : file_(path) {}
    QFile& file() { return file_; }
    int64_t Read(char* buf, int64_t len) override {
        const qint64 n = file_.read(buf, len);
        if (n < 0)
            throw FtpServerException(file_.errorString().toStdString());
        return n;
    }
    int64_t Write(const char* buf, int64_t len) override {
        const qint64 n = file_.write(buf, len);
        if (n < 0)
            throw FtpServerException(file_.errorString().toStdString());
        return n;
    }
    int64_t Seek(int64_t pos) override {
        if (!file_.seek(pos))
            return file_.pos();
        return file_.pos();
    }

private:
    QFile file_;
};

} // namespace

std::unique_ptr<TTransferStream> OpenTransferFile(const TFtpString& localPath,
                                                  TransferOpenMode mode) {
    auto stream = std::make_unique<QFileStream>(NativePath(localPath));
    QIODevice::OpenMode m = QIODevice::ReadOnly;
    switch (mode) {
    case TransferOpenMode::Read:
        m = QIODevice::ReadOnly;
        break;
    case TransferOpenMode::ReadWrite:
        m = QIODevice::ReadWrite;
        break;
    case TransferOpenMode::WriteExisting:
        m = QIODevice::ReadWrite | QIODevice::ExistingOnly;
        break;
    case TransferOpenMode::CreateTruncate:
        m = QIODevice::WriteOnly | QIODevice::Truncate;
        break;
    }
    if (!stream->file().open(m))
        throw FtpServerException(stream->file().errorString().toStdString());
    return stream;
}

int64_t TransferFileSize(const TFtpString& localPath) {
    QFileInfo info(NativePath(localPath));
    return info.exists() && info.isFile() ? info.size() : -1;
}

TFtpString CreateUniqueTempFile(const TFtpString& localDirectory) {
    std::mt19937 rng(std::random_device{}());
    for (int attempt = 0; attempt < 65536; ++attempt) {
        char name[16];
        std::snprintf(name, sizeof name, "FTP%X.tmp", static_cast<unsigned>(rng() & 0xFFFF));
        const TFtpString path = localDirectory + name;
        QFile f(NativePath(path));
        if (f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return path;
        if (QFileInfo::exists(NativePath(path)))
            continue;
        throw FtpServerException(f.errorString().toStdString());
    }
    throw FtpServerException("No unique file name left in " + localDirectory);
}

} // namespace ftp
