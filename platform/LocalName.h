#pragma once
// What a name in a local path may be, on every system. Local paths are Windows paths here and
// there, so the characters their syntax gives a meaning (the drive and stream mark ":", the
// wildcards, quotes, pipes, angle brackets and control characters) never stand in a name.
// Where the names reach the Windows file system, a name it would take for a device ("CON",
// "com1.txt") or change on the way (a trailing dot or blank) names nothing either: on POSIX
// systems those are ordinary names that open no device and alias no other entry.

#include <string_view>

namespace platform {

// True when one name (no separators) can name an entry of this system's file system.
// "." and ".." are left to the path rules.
bool isUsableName(std::string_view name);

// The same for the last name of a listing's pattern: "*" and "?" are its wildcards there.
bool isUsablePattern(std::string_view pattern);

// True when a name holds a character no local path gives a name ("*", "?", ":", "|", ...).
bool hasReservedCharacter(std::string_view name);

// Windows' device names in every folder: CON, PRN, AUX, NUL, COM0-9, LPT0-9 (also with the
// superscript digits 1 to 3), CONIN$, CONOUT$, CLOCK$, in any case, with any extension and
// with blanks before it.
bool isDeviceName(std::string_view name);

// A name that Windows stores without its trailing dots and blanks ("trail.", "name ").
bool endsInDotOrBlank(std::string_view name);

// True when every name of a local path ("C:\dir\name", "\\server\share\dir") is usable; the
// drive or share part is not judged here.
bool isUsableLocalPath(std::string_view localPath);

// Two names or paths compared as this system's file system compares them: without regard to
// case on Windows, byte for byte elsewhere.
bool sameLocalNames(std::string_view a, std::string_view b);

} // namespace platform
