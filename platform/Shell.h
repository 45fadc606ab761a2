#pragma once
// The Windows shell's "open": a document, a program or a link with its default action.

#include <QString>

namespace platform {

// ShellExecute with the default verb and a normally shown window; returns the shell's result
// code (greater than 32 is success). Windows only.
int shellOpen(const QString& file, const QString& parameters, const QString& directory);

} // namespace platform
