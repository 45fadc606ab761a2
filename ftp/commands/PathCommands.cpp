// Navigation: the current directory of a session, the file-path builder and the commands
// CWD, CDUP, PWD and XPWD.

#include "ftp/commands/HiddenEntries.h"
#include "ftp/commands/PathModel.h"
#include "ftp/core/FtpServer.h"
#include "platform/FileSystem.h"
#include "platform/RealPath.h"

namespace ftp {

namespace {

constexpr const char* kCwdFailed = "501 CWD failed. %s";

// The file-system half of the confinement: a path that passed the home test by its text must
// also not lead out through a symbolic link on the way (a link to "/etc" or "../outside").
// Links whose target stays inside the home keep working.
bool RealPathStaysHome(const TFtpCtrlSocket& Client, const TFtpString& resolvedPath) {
    return platform::realLocationInside(resolvedPath, Client.HomeRealPath);
}

} // namespace

void TFtpCtrlSocket::SetDirectory(const TFtpString& newPath) {
    TFtpString directory = ApplyDirectoryRules(directory_, newPath);
    if (directory.size() > MaxPathLength)
        throw FtpServerException("Path too long");
    directory_ = std::move(directory);
}

void TFtpCtrlSocket::RestoreDirectory(const TFtpString& directory) {
    directory_ = directory;
}

TFtpString TFtpServer::BuildFilePath(TFtpCtrlSocket& Client, const TFtpString& Directory,
                                     const TFtpString& FileName) {
    const TFtpString name = DropLeadingBackslash(SlashesToBackslashes(FileName));
    TFtpString NewFileName;
    TriggerBuildFilePath(Client, Directory, name, NewFileName);
    if (!NewFileName.empty())
        return NewFileName; // the host's decision, not checked
    const bool confined = Client.Options.contains(ftpsCdupHome);
    if (IsNetworkPath(name)) {
        if (confined || IsHiddenFromClients(*this, Client, name))
            throw FtpServerException(confined ? "Cannot accept UNC path" : "No permission");
        return name;
    }
    const TFtpString path = ComposeFilePath(Directory, name);
    if (path.size() > TFtpCtrlSocket::MaxPathLength)
        throw FtpServerException("Path too long");
    if (!confined) {
        if (IsHiddenFromClients(*this, Client, path))
            throw FtpServerException("No permission");
        return path;
    }
    // Resolved before the test, so that "..\" cannot climb out of a folder that passes it.
    TFtpString resolved = ResolveDotNames(path);
    // Clients see the home as "/": a rooted name that lies outside the home from the drive
    // root is meant from there.
    if (!IsInsideHome(resolved, Client.HomeDir) && IsRootedWithoutDrive(name) &&
        !Client.HomeDir.empty())
        resolved = ResolveDotNames(UnderHome(Client.HomeDir, name));
    if (!IsInsideHome(resolved, Client.HomeDir) || !RealPathStaysHome(Client, resolved) ||
        IsHiddenFromClients(*this, Client, resolved))
        throw FtpServerException("No permission");
    return resolved;
}

void TFtpServer::CommandCWD(TFtpCtrlSocket& Client, TFtpString& Keyword, TFtpString& Params,
                            TFtpString& Answer) {
    if (!CheckLoggedIn(Client, Answer))
        return;
    Client.CommandKind = ftpcCWD;
    CommandChangeDir(Client, Keyword, Params, Answer);
}

void TFtpServer::CommandCDUP(TFtpCtrlSocket& Client, TFtpString& Keyword, TFtpString& Params,
                             TFtpString& Answer) {
    if (!CheckLoggedIn(Client, Answer))
        return;
    Client.CommandKind = ftpcCDUP;
    Params = "..";
    CommandChangeDir(Client, Keyword, Params, Answer);
}

// Shared by CWD and CDUP: every refusal puts the previous directory back as it was, without
// running the rules on it again (they could refuse it).
void TFtpServer::CommandChangeDir(TFtpCtrlSocket& Client, TFtpString&, TFtpString& Params,
                                  TFtpString& Answer) {
    const TFtpString oldDirectory = Client.Directory();
    try {
        Params = SlashesToBackslashes(Params);
        const TFtpString target = Trim(Params);
        Client.SetDirectory(target);
        if (Client.Options.contains(ftpsCdupHome)) {
            // "C:\ftp\..\" passes the rules; only its resolved form tells where it is.
            TFtpString resolved = ResolveDotNames(Client.Directory());
            // "/" and the names below it are the home's when the drive root's are not.
            const TFtpString rooted = DropLeadingBackslash(target);
            if (!IsInsideHome(resolved, Client.HomeDir) && IsRootedWithoutDrive(rooted) &&
                !Client.HomeDir.empty())
                resolved = ResolveDotNames(
                    ApplyDirectoryRules(oldDirectory, UnderHome(Client.HomeDir, rooted)));
            if (!IsInsideHome(resolved, Client.HomeDir) || !RealPathStaysHome(Client, resolved) ||
                IsHiddenFromClients(*this, Client, resolved)) {
                Client.RestoreDirectory(oldDirectory);
                Answer = Format(kCwdFailed, "No permission");
                return;
            }
            Client.RestoreDirectory(resolved);
        }
        bool Allowed = true;
        TriggerChangeDirectory(Client, Client.Directory(), Allowed);
        if (!Allowed) {
            Client.RestoreDirectory(oldDirectory);
            Answer = Format(kCwdFailed, "No permission");
            return;
        }
        const TFtpString& newDirectory = Client.Directory();
        // Only a folder will do: clients probe with CWD whether a name is one (and create
        // it when not), so a file or a missing name must not be "entered".
        if (Client.Options.contains(ftpsCwdCheck) && !platform::directoryExists(newDirectory) &&
            newDirectory.size() > 3 && LowerCase(newDirectory) != LowerCase(Client.HomeDir)) {
            Answer = Format("550 CWD Failed to change directory to %s",
                            BackslashesToSlashes(newDirectory));
            Client.RestoreDirectory(oldDirectory);
            return;
        }
        Answer = Format("250 CWD command successful. \"%s\" is current directory.",
                        BackslashesToSlashes(newDirectory));
    } catch (const std::exception& e) {
        Client.RestoreDirectory(oldDirectory);
        Answer = Format(kCwdFailed, e.what());
    }
}

namespace {

TFtpString currentDirectoryReply(const TFtpCtrlSocket& Client) {
    return Format("257 \"%s\" is current directory.", QuotedFolderPath(Client.Directory()));
}

} // namespace

void TFtpServer::CommandXPWD(TFtpCtrlSocket& Client, TFtpString&, TFtpString&, TFtpString& Answer) {
    if (!CheckLoggedIn(Client, Answer))
        return;
    Client.CommandKind = ftpcXPWD;
    Answer = currentDirectoryReply(Client);
}

void TFtpServer::CommandPWD(TFtpCtrlSocket& Client, TFtpString&, TFtpString&, TFtpString& Answer) {
    if (!CheckLoggedIn(Client, Answer))
        return;
    Client.CommandKind = ftpcPWD;
    Answer = currentDirectoryReply(Client);
}

} // namespace ftp
