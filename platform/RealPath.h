#pragma once
// Where a local path really leads once symbolic links are followed, for keeping a session
// inside its home folder. The test is kept apart from the path rules: they judge the text of
// a path, this judges the file system it names.

#include <optional>
#include <string>

namespace platform {

// The real location (native, links and "." / ".." resolved) of a local path: the real path
// of its deepest existing part with the names below it appended as written. nullopt when it
// cannot be told: a dangling link or a link loop on the way, a folder that cannot be searched,
// or a path that names nothing on this machine.
std::optional<std::string> realLocation(const std::string& localPath);

// True when the real location of localPath is realHome or lies below it. A path whose last
// name cannot exist here (a wildcard pattern) is judged by its folder; a path that names
// nothing on this machine reaches nothing and passes. An empty realHome passes everything.
bool realLocationInside(const std::string& localPath, const std::string& realHome);

} // namespace platform
