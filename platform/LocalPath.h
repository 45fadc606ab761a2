#pragma once
// Mapping between the engine's local paths (Windows form, "C:\dir\name") and the paths of
// this machine. The whole POSIX file system is drive C:, whose root is "/"; no other drive
// and no network share exists here.

#include <optional>
#include <string>

namespace platform {

// The native path for a local path, or nullopt when the local path names nothing that can
// exist here (another drive, a network path, a drive-relative or relative path, a name with
// characters Windows refuses). Callers treat nullopt as "path not found".
std::optional<std::string> toNativePath(const std::string& localPath);

// The local path for a native path; a relative native path is taken from the current
// working directory. "/" becomes "C:\".
std::string toLocalPath(const std::string& nativePath);

} // namespace platform
