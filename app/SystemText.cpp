/*
 * Converts between QString and the system's 8-bit encoding with Qt's converters, and checks
 * whether a text survives a round trip through a given encoding.
 */
#include "app/SystemText.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace app {

QByteArray ToSystem8Bit(const QString& text) {
    // A fresh encoder is made on each call, so no converter state carries over from one text to
    // the next.
    QStringEncoder encoder(QStringConverter::System);
    return encoder.encode(text);
}

QString FromSystem8Bit(QByteArrayView bytes) {
    QStringDecoder decoder(QStringConverter::System);
    return decoder.decode(bytes);
}

bool EncodingHolds(QStringConverter::Encoding encoding, const QString& text) {
    QStringEncoder encoder(encoding);
    const QByteArray bytes = encoder.encode(text);
    if (encoder.hasError())
        return false;
    // An encoder without error reporting for a character replaces it with "?".
    QStringDecoder decoder(encoding);
    // The decoded result is turned into a QString before it is compared with the original.
    return QString(decoder.decode(bytes)) == text;
}

} // namespace app
