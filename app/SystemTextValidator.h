#pragma once
// Refuses, as the user types or pastes, a character that the settings file's encoding cannot
// hold, so that what the edit shows is what the next run reads back.

#include <QStringConverter>
#include <QValidator>

namespace app {

class TSystemTextValidator : public QValidator {
    Q_OBJECT
public:
    explicit TSystemTextValidator(QObject* parent,
                                  QStringConverter::Encoding encoding = QStringConverter::System);
    State validate(QString& input, int& pos) const override;

private:
    QStringConverter::Encoding encoding_;
};

} // namespace app
