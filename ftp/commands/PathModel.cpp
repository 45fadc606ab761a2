/*
 * Converts client paths between slash and backslash forms and turns a requested directory or file
 * name into a local drive path. ApplyDirectoryRules combines a session's current directory with a
 * new path and rejects network paths, stray colons and dot names. ComposeFilePath joins a file
 * name to such a directory, and ResolveDotNames folds "." and ".." by text alone. IsInsideHome
 * then checks the result against the home directory, and PathExists asks the file system through a
 * directory search. No state is shared: each function works on its arguments only.
 */
#include "ftp/commands/PathModel.h"

#include "platform/DirSearch.h"
#include "platform/LocalName.h"

#include <vector>

namespace ftp {

namespace {

// Only the colon in second place is checked, so any first character counts as a drive letter.
bool hasDriveMark(const TFtpString& path) {
    return path.size() >= 2 && path[1] == ':';
}

// Drive part of a drive path ("C:"); empty for anything else.
TFtpString driveOf(const TFtpString& path) {
    return hasDriveMark(path) ? path.substr(0, 2) : TFtpString();
}

// ASCII-only lowering that does not depend on the locale; it is used to compare drive letters.
char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Compares first characters only, that is the drive letters; an empty side never matches.
bool sameDrive(const TFtpString& a, const TFtpString& b) {
    return !a.empty() && !b.empty() && lowerAscii(a[0]) == lowerAscii(b[0]);
}

// Catches a "." or ".." name followed by a backslash anywhere, as in ".\a" or "sub\..\x"; a final
// ".." with no backslash after it is not caught here.
bool hasDotBeforeBackslash(const TFtpString& s) {
    return s.find(".\\") != TFtpString::npos;
}

// Directory without its drive: "C:\ftp\sub\" gives "\ftp\sub\".
TFtpString tailOf(const TFtpString& directory) {
    return directory.size() > 2 ? directory.substr(2) : TFtpString();
}

} // namespace

TFtpString SlashesToBackslashes(const TFtpString& path) {
    TFtpString r = path;
    for (char& c : r)
        if (c == '/')
            c = '\\';
    return r;
}

TFtpString BackslashesToSlashes(const TFtpString& path) {
    TFtpString r = path;
    for (char& c : r)
        if (c == '\\')
            c = '/';
    return r;
}

// Trailing backslashes are stripped first, so the result ends in exactly one slash; an empty
// folder gives "//".
TFtpString QuotedFolderPath(TFtpString localFolder) {
    while (!localFolder.empty() && localFolder.back() == '\\')
        localFolder.pop_back();
    TFtpString quoted = "/";
    for (char c : BackslashesToSlashes(localFolder)) {
        quoted += c;
        if (c == '"')
            quoted += '"';
    }
    return quoted + "/";
}

bool IsNetworkPath(const TFtpString& path) {
    return path.size() > 1 && path[0] == '\\' && path[1] == '\\';
}

// Both tests need a colon at index 2, so "\ftp" and "\\server" come back unchanged.
TFtpString DropLeadingBackslash(const TFtpString& path) {
    if (path.size() == 3 && path[2] == ':' && path[0] == '\\')
        return path.substr(1) + '\\';
    if (path.size() > 2 && path[2] == ':' && path[0] == '\\')
        return path.substr(1);
    return path;
}

bool IsRootedWithoutDrive(const TFtpString& name) {
    return !name.empty() && name[0] == '\\' && !IsNetworkPath(name);
}

// Only one trailing backslash of home is removed; name is expected to start with a backslash, or
// the two names run together.
TFtpString UnderHome(const TFtpString& home, const TFtpString& name) {
    TFtpString base = home;
    if (!base.empty() && base.back() == '\\')
        base.pop_back();
    return base + name;
}

TFtpString ApplyDirectoryRules(const TFtpString& current, const TFtpString& newPath) {
    // Identical text returns before any check, so the current directory is always accepted as
    // itself.
    if (newPath == current)
        return current;
    const TFtpString path = DropLeadingBackslash(newPath);
    if (IsNetworkPath(path))
        throw FtpServerException("Cannot accept UNC path");
    TFtpString drive = driveOf(path);
    TFtpString rest;
    // Without a drive, the whole path is taken on the current directory's drive.
    if (drive.empty()) {
        drive = driveOf(current);
        rest = path;
    } else {
        rest = path.substr(2);
    }
    // A colon after the drive, as in "C:\a:b", is refused.
    if (rest.find(':') != TFtpString::npos)
        throw FtpServerException("Invalid directory name syntax");

    const TFtpString tail = tailOf(current);
    // Decided before ".." is rewritten below: "." counts as relative, while "", ".." and rooted
    // names do not.
    const bool relative = rest != ".." && !rest.empty() && rest[0] != '\\';
    // Example: tail "\ftp\sub\" (size 9), searched from index 7, finds the backslash at index 4,
    // giving "\ftp\". A tail of "\" finds nothing and leaves rest empty.
    if (rest == "..") {
        // Cut after the last backslash standing before the final character.
        const size_t cut =
            tail.size() > 1 ? tail.find_last_of('\\', tail.size() - 2) : TFtpString::npos;
        rest = cut == TFtpString::npos ? TFtpString() : tail.substr(0, cut + 1);
    }
    if (relative) {
        // A relative name must stay on the current drive; "D:sub" while in C: is refused, because
        // no current directory is kept for another drive.
        if (!sameDrive(drive, current))
            throw FtpServerException("Cannot accept path not relative to current directory");
        if (hasDotBeforeBackslash(rest))
            throw FtpServerException("Cannot accept relative path using dot notation");
        // "sub" under "\ftp\" gives "\ftp\sub"; "." keeps the tail.
        rest = rest == "." ? tail : tail + rest;
    } else if (hasDotBeforeBackslash(rest)) {
        throw FtpServerException("Cannot accept relative path using dot notation");
    }
    // Empty rest, for "C:" or ".." at the root, keeps the current tail on the same drive and goes
    // to the root on another drive.
    if (rest.empty())
        rest = sameDrive(drive, current) ? tail : TFtpString("\\");
    // The terminating backslash lets ComposeFilePath append a name directly.
    if (!rest.empty() && rest.back() != '\\')
        rest += '\\';
    return drive + rest;
}

TFtpString ComposeFilePath(const TFtpString& directory, const TFtpString& fileName) {
    TFtpString drive;
    TFtpString rest;
    if (hasDriveMark(fileName)) {
        drive = UpperCase(fileName.substr(0, 2));
        rest = fileName.substr(2);
    } else {
        drive = directory.substr(0, 2);
        rest = fileName;
    }
    // A rooted name is taken from the drive root without comparing drives with the directory.
    if (!rest.empty() && rest[0] == '\\')
        return drive + rest;
    if (drive != directory.substr(0, 2))
        throw FtpServerException("No current dir for '" + drive + "'");
    // Relies on directory ending in a backslash: "C:\ftp\" with "a.txt" gives "C:\ftp\a.txt".
    return directory + rest;
}

TFtpString ResolveDotNames(const TFtpString& path) {
    if (!hasDriveMark(path))
        return path;
    std::vector<TFtpString> names;
    size_t pos = 2;
    // "<=" lets a final name after the last backslash be read; pos = end + 1 then passes the size.
    // Example: "C:\ftp\sub\..\a" gives names ftp, sub, dropped, a, and so "C:\ftp\a".
    while (pos <= path.size()) {
        size_t end = path.find('\\', pos);
        if (end == TFtpString::npos)
            end = path.size();
        const TFtpString name = path.substr(pos, end - pos);
        if (name == "..") {
            if (!names.empty())
                names.pop_back();
        } else if (!name.empty() && name != ".") {
            names.push_back(name);
        }
        pos = end + 1;
    }
    TFtpString resolved = path.substr(0, 2);
    for (const TFtpString& name : names)
        resolved += "\\" + name;
    // "C:\.." leaves no names and gives "C:\".
    if (names.empty() || path.back() == '\\')
        resolved += '\\';
    return resolved;
}

bool IsInsideHome(const TFtpString& path, const TFtpString& home) {
    if (home.empty())
        return false;
    TFtpString prefix = home;
    if (prefix.back() != '\\')
        prefix += '\\';
    // The home named without its backslash ("C:\ftp\sub\.." resolved) is the home too.
    const size_t length = path.size() == prefix.size() - 1 ? path.size() : prefix.size();
    if (path.size() < length || !sameDrive(path, prefix))
        return false;
    // The drive letter in either case; the names as the file system compares them: without
    // regard to case on Windows, exactly where "C:\FTP" would be another folder than "C:\ftp".
    return platform::sameLocalNames(std::string_view(path).substr(1, length - 1),
                                    std::string_view(prefix).substr(1, length - 1));
}

bool PathExists(const TFtpString& path) {
    if (path.find_first_of("*?") != TFtpString::npos)
        return false; // a wildcard would let a name stand for another
    TFtpString name = path;
    // A directory is searched by its own name; "C:\" becomes "C:".
    if (name.size() > 1 && name.back() == '\\')
        name.pop_back();
    platform::DirSearch search;
    return search.findFirst(name, platform::faReadOnly | platform::faHidden |
                                      platform::faDirectory | platform::faArchive);
}

} // namespace ftp
