#pragma once
// Mapping between the engine's local paths (Windows form, "C:\dir\name") and the paths of
// this machine. The whole POSIX file system is drive C:, whose root is "/"; no other drive
// and no network share exists here.

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// The native path for a local path, or nullopt when the local path names nothing that can
// exist here (another drive, a network path, a drive-relative or relative path, a name with
// characters Windows refuses). Callers treat nullopt as "path not found".
// Like the Windows file system, names are found without regard to case: a name that does not
// exist as written is the entry that matches it in another case.
std::optional<std::string> toNativePath(const std::string& localPath);
// The same, but the last name stays as written: the name a new entry or a rename is to get.
std::optional<std::string> toNativePathForNewName(const std::string& localPath);

// The local path for a native path; a relative native path is taken from the current
// working directory. "/" becomes "C:\".
std::string toLocalPath(const std::string& nativePath);

// How many times a folder has been read whole to find a name in another case (each miss of a
// kept folder index), for tests that guard the cost of name lookups.
uint64_t caseBlindFolderReads();

} // namespace platform
