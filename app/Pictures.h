#pragma once
// The program's pictures, drawn in code: the application icon, the faded picture of the
// lighting console, the product logo and the maker's logo.

#include <QIcon>
#include <QPixmap>

namespace app {

QIcon ApplicationIcon();
QPixmap ConsolePicture(QSize size);
QPixmap ProductLogo(QSize size);
QPixmap MakerLogo(QSize size);

} // namespace app
