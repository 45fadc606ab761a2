#pragma once
// Helpers of the platform layer's Windows sources (not part of its interface): the engine's
// texts in UTF-8 and the system's wide-character ones, and Win32 error codes as the errno
// values the layer reports.

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/FileTime.h"

namespace platform::win {

// UTF-8 and UTF-16, for texts that need no exact round trip (messages, machine names).
std::wstring wide(const std::string& utf8);
std::string narrow(const std::wstring& text);
// The same for names: nullopt for text that is not valid UTF-8 or UTF-16 (an unpaired
// surrogate), which no replacement character may stand for.
std::optional<std::wstring> wideExact(const std::string& utf8);
std::optional<std::string> narrowExact(const std::wstring& text);

// The errno value for a Win32 error code (EIO for codes without a closer match).
int errnoFromWin32(DWORD error);
// Sets errno from GetLastError() and returns false, for `return failed();`.
bool failed();

// FILETIME (100 ns since 1601) and the layer's Unix-based time.
FileTime fromFileTime(const FILETIME& ft);
FILETIME toFileTime(const FileTime& time);

} // namespace platform::win
