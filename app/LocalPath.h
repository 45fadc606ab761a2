#pragma once
// The window's texts are QStrings; the platform maps local paths (Windows form) to native
// ones. File names are UTF-8 bytes on this file system.

#include <QString>

namespace app {

QString ToLocalPath(const QString& nativePath);
// Empty when the local path names nothing that can exist here.
QString ToNativePath(const QString& localPath);

} // namespace app
