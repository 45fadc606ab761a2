#pragma once
// Names and texts on an FTP control or listing connection. The engine's own texts are UTF-8
// (on POSIX systems: the file system's bytes as they are). A session that asked for UTF-8
// gets them so; any other gets them in the system's ANSI code page on Windows, as consoles
// expect, and as they are elsewhere. Windows' best-fit substitutions are never used: a name
// that the session's encoding cannot carry exactly is not carried at all, so that no other
// name ("a.txt" for "ａ.txt", "secret.txt" for "＼..＼secret.txt") can stand for it.

#include <optional>
#include <string>

namespace platform {

// The engine's text for what a session sent; nullopt when the bytes are not text in the
// session's encoding (or would not come back the same).
std::optional<std::string> textFromWire(const std::string& bytes, bool utf8);

// The session's bytes for a name, exactly; nullopt when its encoding cannot carry it.
std::optional<std::string> nameToWire(const std::string& text, bool utf8);

// The session's bytes for a reply: a character the encoding cannot carry becomes "?".
std::string replyToWire(const std::string& text, bool utf8);

} // namespace platform
