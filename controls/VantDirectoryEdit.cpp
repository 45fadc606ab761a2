#include "controls/VantDirectoryEdit.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFocusEvent>
#include <QStyle>

namespace controls {

TVantDirectoryEdit::TVantDirectoryEdit(QWidget* parent) : QLineEdit(parent) {
    TextToFileSystem = [](const QString& text) {
        return text;
    };
    FileSystemToText = [](const QString& path) {
        return path;
    };
    QAction* browse =
        addAction(style()->standardIcon(QStyle::SP_DirOpenIcon), QLineEdit::TrailingPosition);
    browse->setObjectName(QStringLiteral("BrowseAction"));
    connect(browse, &QAction::triggered, this, &TVantDirectoryEdit::Browse);
}

void TVantDirectoryEdit::Browse() {
    QString start = TextToFileSystem(text().isEmpty() ? initialDir_ : text());
    if (!QFileInfo(start).isDir())
        start = QDir::rootPath();
    const QString picked = QFileDialog::getExistingDirectory(this, QString(), start);
    if (picked.isEmpty())
        return;
    const QString asText = FileSystemToText(picked);
    setText(asText);
    if (QFileInfo(picked).isDir())
        initialDir_ = asText;
}

void TVantDirectoryEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    // Only a move to another control of the window is an exit; another window taking the
    // focus (a message box, the folder dialog, a menu) is not.
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
        Q_EMIT Exited();
}

} // namespace controls
