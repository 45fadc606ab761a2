#pragma once
// Opening a document, a program or a link through the desktop's shell, with the shell's
// result codes (greater than 32 is success) and the messages shown for the failures.

#include <QString>

#include <optional>

namespace app {

// Asks the desktop to open file with its default action; returns the shell's result code.
int ShellOpen(const QString& file, const QString& parameters, const QString& directory);

struct ShellRunMessage {
    QString Text;
    bool Error = false; // an error box rather than a plain one
};
// The message shown for a result code; none for success.
std::optional<ShellRunMessage> ShellRunMessageFor(int code, const QString& file);

// Opens file and shows the message of a failure; true when the shell reports success.
bool ShellRun(const QString& file, const QString& parameters, const QString& directory);

} // namespace app
