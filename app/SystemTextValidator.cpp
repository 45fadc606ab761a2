/*
 * The validator answers only Acceptable or Invalid, never Intermediate, so an edit that adds a
 * character the encoding cannot hold is refused outright.
 */
#include "app/SystemTextValidator.h"

#include "app/SystemText.h"

namespace app {

TSystemTextValidator::TSystemTextValidator(QObject* parent, QStringConverter::Encoding encoding)
    : QValidator(parent), encoding_(encoding) {}

QValidator::State TSystemTextValidator::validate(QString& input, int&) const {
    return EncodingHolds(encoding_, input) ? Acceptable : Invalid;
}

} // namespace app
