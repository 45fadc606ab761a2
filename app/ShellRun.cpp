/*
 * Opens files, programs and links. On Windows the platform shell call's code passes straight
 * through; elsewhere ShellOpen imitates the shell's codes with Qt's file checks, QProcess and
 * QDesktopServices. ShellRunMessageFor turns a code into a German text and a box kind. ShellRun
 * truncates its inputs, opens the file and shows any message without a parent window.
 */
#include "app/ShellRun.h"

#include "app/LocalPath.h"
#include "app/MessageBoxes.h"

#ifdef _WIN32
#include "platform/Shell.h"
#endif

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>

namespace app {

namespace {

// The shell's result codes this program tells apart.
constexpr int ErrorFileNotFound = 2;
constexpr int ErrorPathNotFound = 3;
constexpr int ErrorAccessDenied = 5;

// The shell takes each text in a buffer of 256 bytes.
QString bounded(const QString& text) {
    // 255 characters plus the terminating zero fill the 256.
    return text.left(255);
}

#ifndef _WIN32
// What the desktop's services stand for: no program for the file's type, and success.
constexpr int ErrorNoAssociation = 31;
// 42 is above 32, so the success test of ShellRun accepts it; 31 is at or below 32, so it counts
// as a failure.
constexpr int Success = 42;

bool isUrl(const QString& file) {
    // A scheme of two or more letters, so that a drive letter ("C:") stays a path.
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
    return scheme.match(file).hasMatch();
}
#endif

} // namespace

int ShellOpen(const QString& file, const QString& parameters, const QString& directory) {
#ifdef _WIN32
    return platform::shellOpen(file, parameters, directory);
#else
    if (isUrl(file))
        return QDesktopServices::openUrl(QUrl(file)) ? Success : ErrorNoAssociation;

    const QString native = ToNativePath(file);
    if (native.isEmpty())
        return ErrorPathNotFound;
    const QFileInfo info(native);
    if (!info.exists())
        return info.absoluteDir().exists() ? ErrorFileNotFound : ErrorPathNotFound;
    if (!info.isReadable())
        return ErrorAccessDenied;
    // Only executable regular files are started, detached and with parameters split like a shell
    // command line; anything else goes to the desktop's default application, with parameters and
    // directory unused.
    if (info.isFile() && info.isExecutable()) {
        const QStringList args = QProcess::splitCommand(parameters);
        // An empty workDir makes the started program inherit the current directory.
        const QString workDir = directory.isEmpty() ? QString() : ToNativePath(directory);
        return QProcess::startDetached(info.absoluteFilePath(), args, workDir) ? Success
                                                                               : ErrorAccessDenied;
    }
    return QDesktopServices::openUrl(QUrl::fromLocalFile(info.absoluteFilePath()))
               ? Success
               : ErrorNoAssociation;
#endif
}

std::optional<ShellRunMessage> ShellRunMessageFor(int code, const QString& file) {
    switch (code) {
    case ErrorFileNotFound:
        // The three known failures show plain boxes, not error boxes.
        return ShellRunMessage{QStringLiteral("Fehler bei Shellrun ! - Datei ") + file +
                                   QStringLiteral(" nicht gefunden."),
                               false};
    case ErrorPathNotFound:
        return ShellRunMessage{QStringLiteral("Fehler bei Shellrun ! - Pfad nicht gefunden."),
                               false};
    case ErrorAccessDenied:
        return ShellRunMessage{QStringLiteral("Fehler bei Shellrun ! - Zugriff verweigert."),
                               false};
    default:
        break;
    }
    // Codes above 32 mean success and get no message; any other code of 32 or less gets a numbered
    // error box, e.g. "Fehlernummer : 31".
    if (code > 32)
        return std::nullopt;
    return ShellRunMessage{QStringLiteral("Programm ") + file +
                               QStringLiteral(" konnte nicht ausgeführt werden.\nFehlernummer : ") +
                               QString::number(code) + QStringLiteral("  bei Shellrun."),
                           true};
}

bool ShellRun(const QString& file, const QString& parameters, const QString& directory) {
    const QString f = bounded(file);
    const int code = ShellOpen(f, bounded(parameters), bounded(directory));
    if (const auto message = ShellRunMessageFor(code, f)) {
        if (message->Error)
            ShowErrorMessage(nullptr, message->Text);
        else
            ShowMessage(nullptr, message->Text);
    }
    // The success test matches the message rule: above 32.
    return code > 32;
}

} // namespace app
