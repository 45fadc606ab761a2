#pragma once
// The path model of the engine: how client paths become local (Windows-form) paths, the
// directory rules applied whenever a session's current directory is assigned, and the
// confinement of a session to its home directory.

#include "ftp/core/FtpTypes.h"

namespace ftp {

// Every "/" becomes "\" (client paths), and back (paths shown to clients).
TFtpString SlashesToBackslashes(const TFtpString& path);
TFtpString BackslashesToSlashes(const TFtpString& path);

// A folder's local path as PWD shows it ("C:\ftp\up" gives "/C:/ftp/up/"), ready for the
// double quotes of a 257 reply: a double quote inside it is doubled (RFC 959), so that
// clients read the whole path back.
TFtpString QuotedFolderPath(TFtpString localFolder);

// A text longer than one character beginning with two backslashes.
bool IsNetworkPath(const TFtpString& path);

// Removes the first character of "\C:..." so that the form PWD shows is accepted again.
// "\C:" alone is the root of that drive, "C:\" (a client walking the names of PWD's path
// one at a time must not stay where it is at its first step).
TFtpString DropLeadingBackslash(const TFtpString& path);

// A name rooted at "\" without a drive ("\", "\shows\a.show"), given in the form that
// DropLeadingBackslash leaves; a network path is not one.
bool IsRootedWithoutDrive(const TFtpString& name);

// A name rooted without a drive, taken from the home directory instead of the drive root:
// "\shows" with the home C:\ftp\ gives C:\ftp\shows.
TFtpString UnderHome(const TFtpString& home, const TFtpString& name);

// The current directory that assigning newPath to a session whose directory is current
// gives. Raises FtpServerException with "Cannot accept UNC path", "Invalid directory name
// syntax", "Cannot accept path not relative to current directory" or "Cannot accept
// relative path using dot notation".
TFtpString ApplyDirectoryRules(const TFtpString& current, const TFtpString& newPath);

// A file name (already slash-converted, leading backslash dropped, not a network path)
// joined to a directory. Raises FtpServerException "No current dir for 'X:'" for a
// drive-relative name on another drive.
TFtpString ComposeFilePath(const TFtpString& directory, const TFtpString& fileName);

// Resolves "." and ".." names and doubled backslashes of a drive path without touching the
// file system; ".." never climbs above the drive root. A trailing backslash is kept.
TFtpString ResolveDotNames(const TFtpString& path);

// True when path is the home directory (with or without its trailing backslash) or lies
// below it: the home with one backslash added if missing must begin the path. The drive
// letter is compared in either case, the names as the file system compares them (without
// regard to case on Windows). Never true for an empty home.
bool IsInsideHome(const TFtpString& path, const TFtpString& home);

// Entry test: true when a directory search finds a file or directory (hidden included,
// system entries not) for the path; one trailing backslash is ignored. A path with a
// wildcard names no entry.
bool PathExists(const TFtpString& path);

} // namespace ftp
