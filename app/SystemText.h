#pragma once
// Texts in the system's 8-bit encoding: UTF-8 on Linux, the ANSI code page on Windows. The
// settings file, file names and the account on the wire all use it.

#include <QByteArray>
#include <QString>
#include <QStringConverter>

namespace app {

QByteArray ToSystem8Bit(const QString& text);
QString FromSystem8Bit(QByteArrayView bytes);
// Every character of text has a form in the encoding, so it comes back unchanged.
bool EncodingHolds(QStringConverter::Encoding encoding, const QString& text);

} // namespace app
