#pragma once
// The program's two kinds of message box, titled with the application title.

#include <QString>

class QWidget;

namespace app {

// A plain box with the text and an OK button.
void ShowMessage(QWidget* parent, const QString& text);
// An error box with the text and an OK button.
void ShowErrorMessage(QWidget* parent, const QString& text);

} // namespace app
