/*
 * Maps POSIX paths to drive-C local paths and back by turning the slashes around and adding or
 * dropping the two-character drive prefix.
 */
#include "app/LocalPath.h"

namespace app {

QString ToLocalPath(const QString& posixPath) {
    QString p = posixPath;
    p.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return QStringLiteral("C:") + p;
}

QString FromLocalPath(const QString& localPath) {
    if (localPath.size() < 2 || localPath[1] != QLatin1Char(':') || !localPath[0].isLetter())
        return localPath;
    QString p = localPath.mid(2);
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Any drive letter is dropped, so "D:\x" becomes "/x", and a bare drive such as "C:" becomes
    // the root "/".
    return p.isEmpty() ? QStringLiteral("/") : p;
}

} // namespace app
