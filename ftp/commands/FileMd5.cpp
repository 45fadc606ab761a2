/*
 * Feeds the file to a Qt MD5 hash in blocks of Md5BlockSize bytes and returns the digest as
 * upper-case hex. An optional stop test can end the work early with an empty text.
 */
#include "ftp/commands/FileMd5.h"

#include "platform/File.h"

#include <QCryptographicHash>

#include <vector>

namespace ftp {

TFtpString FileMd5(const TFtpString& localPath, const std::function<bool()>& stop) {
    platform::File file;
    file.open(localPath, platform::File::Mode::Read);
    QCryptographicHash digest(QCryptographicHash::Md5);
    std::vector<char> block(Md5BlockSize);
    for (;;) {
        // A block is filled completely unless the file ends inside it.
        int64_t filled = 0;
        // Reading until the block is full keeps every block but the last at full size. A short
        // read therefore only happens at the end of the file.
        while (filled < Md5BlockSize) {
            const int64_t n = file.read(block.data() + filled, Md5BlockSize - filled);
            if (n == 0)
                break;
            filled += n;
        }
        digest.addData(QByteArrayView(block.data(), static_cast<qsizetype>(filled)));
        // A file of exactly 102400 bytes takes a second pass that reads 0 bytes and adds nothing
        // before the loop ends.
        if (filled < Md5BlockSize)
            break;
        if (stop && stop())
            return TFtpString();
    }
    return digest.result().toHex().toUpper().toStdString();
}

} // namespace ftp
