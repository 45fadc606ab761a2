#pragma once
// Folder edit: a text edit with a browse button that opens a folder-selection dialog. The
// dialog starts at the folder in the edit, else at InitialDir; a folder picked there becomes
// the text and, when it exists, the InitialDir for the rest of the run.

#include <QLineEdit>

#include <functional>

namespace controls {

class TVantDirectoryEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TVantDirectoryEdit(QWidget* parent = nullptr);

    QString InitialDir() const { return initialDir_; }
    void SetInitialDir(const QString& dir) { initialDir_ = dir; }

    // The edit's texts may be written in another path form than the file system's own; these
    // map between the two (both default to the identity).
    std::function<QString(const QString& text)> TextToFileSystem;
    std::function<QString(const QString& fileSystemPath)> FileSystemToText;

    void Browse();

Q_SIGNALS:
    // The keyboard focus has moved from the edit to another control of the window (the host
    // checks the folder here).
    void Exited();

protected:
    void focusOutEvent(QFocusEvent* event) override;

private:
    QString initialDir_;
};

} // namespace controls
