#pragma once
// Local paths are written the Windows way ("C:\shows\"); on POSIX the whole file system is
// drive C:, so "/home/show" is "C:\home\show".

#include <QString>

namespace app {

QString ToLocalPath(const QString& posixPath);
// Paths without a drive are taken as POSIX paths and returned unchanged.
QString FromLocalPath(const QString& localPath);

} // namespace app
