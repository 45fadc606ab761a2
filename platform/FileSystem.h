#pragma once
// File tests and operations on local paths. Each operation returns false (or nullopt) on
// failure and leaves errno describing it; systemMessage() turns that into text.

#include "platform/FileTime.h"

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

bool fileExists(const std::string& localPath);      // an existing regular file (links followed)
bool directoryExists(const std::string& localPath); // an existing directory (links followed)
// The size of an existing regular file (links followed); nullopt for anything else.
std::optional<int64_t> fileSize(const std::string& localPath);

// Deletes a file. Like the Windows delete, a read-only file or one that a transfer holds
// open is not deleted.
bool deleteFile(const std::string& localPath);
bool createDirectory(const std::string& localPath); // one level; the parent must exist
// The folder must be empty but for leftovers of replacing uploads, which go with it.
bool removeDirectory(const std::string& localPath);

// Puts the folder entry of a file (its name, as created or renamed) on stable storage.
bool flushFolderOf(const std::string& localPath);

// Renames or moves a file or directory within one file system. Never replaces an existing
// target, not even one that appears while the move runs; a target that names the source in
// another case changes the case of its name. A read-only file may be moved.
bool moveNoReplace(const std::string& fromLocalPath, const std::string& toLocalPath);

// True when both local paths name one existing entry (a name in two cases, say).
bool sameEntry(const std::string& localPathA, const std::string& localPathB);

std::optional<FileTime> lastWriteTime(const std::string& localPath);
// Sets the last-write time of a regular file, leaving its access time alone. Opens the file
// for writing first, so a read-only file or one in use by a transfer is refused.
bool setLastWriteTime(const std::string& localPath, const FileTime& time);

// Creates an empty file "FTP" + up to four hexadecimal digits + ".tmp" in a local directory
// that holds no such name yet, and returns its full local path.
std::optional<std::string> createUniqueTempFile(const std::string& localDirectory);

// Text for an errno value, as the system words it.
std::string systemMessage(int error);

} // namespace platform
