#include "app/LocalPath.h"

#include "platform/LocalPath.h"

namespace app {

QString ToLocalPath(const QString& nativePath) {
    return QString::fromStdString(platform::toLocalPath(nativePath.toStdString()));
}

QString ToNativePath(const QString& localPath) {
    const auto native = platform::toNativePath(localPath.toStdString());
    return native ? QString::fromStdString(*native) : QString();
}

} // namespace app
