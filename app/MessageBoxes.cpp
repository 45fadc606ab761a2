/*
 * Both public functions go through one modal helper and differ only in the icon; the title is the
 * application's display name and the only button is OK.
 */
#include "app/MessageBoxes.h"

#include <QGuiApplication>
#include <QMessageBox>

namespace app {

namespace {

void showBox(QWidget* parent, QMessageBox::Icon icon, const QString& text) {
    QMessageBox box(icon, QGuiApplication::applicationDisplayName(), text, QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("MessageBox"));
    // exec blocks until the user presses OK.
    box.exec();
}

} // namespace

void ShowMessage(QWidget* parent, const QString& text) {
    showBox(parent, QMessageBox::NoIcon, text);
}

void ShowErrorMessage(QWidget* parent, const QString& text) {
    showBox(parent, QMessageBox::Critical, text);
}

} // namespace app
