/*
 * Opens a file or document through the Windows shell with its default verb, passing Qt strings as
 * UTF-16, and returns the shell's numeric result.
 */
#include "platform/Shell.h"

#include <windows.h>

#include <shellapi.h>

namespace platform {

namespace {

const wchar_t* wideOrNull(const QString& text) {
    // Empty text goes to the shell as null, meaning none was given.
    return text.isEmpty() ? nullptr : reinterpret_cast<const wchar_t*>(text.utf16());
}

} // namespace

int shellOpen(const QString& file, const QString& parameters, const QString& directory) {
    const HINSTANCE result =
        ShellExecuteW(nullptr, nullptr, reinterpret_cast<const wchar_t*>(file.utf16()),
                      wideOrNull(parameters), wideOrNull(directory), SW_SHOWNORMAL);
    // Not a handle: a code, greater than 32 on success.
    return static_cast<int>(reinterpret_cast<INT_PTR>(result));
}

} // namespace platform
