#pragma once
// Helpers of the platform layer's Windows sources (not part of its interface): the engine's
// single-byte names in the ANSI code page, the file system's wide-character names, and
// Win32 error codes as the errno values the layer reports.

#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/FileTime.h"

namespace platform::win {

std::wstring wide(const std::string& ansi);
std::string narrow(const std::wstring& text);

// The errno value for a Win32 error code (EIO for codes without a closer match).
int errnoFromWin32(DWORD error);
// Sets errno from GetLastError() and returns false, for `return failed();`.
bool failed();

// FILETIME (100 ns since 1601) and the layer's Unix-based time.
FileTime fromFileTime(const FILETIME& ft);
FILETIME toFileTime(const FileTime& time);

} // namespace platform::win
