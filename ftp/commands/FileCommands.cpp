// File and directory management: DELE, RNFR, RNTO, MKD/XMKD, RMD/XRMD, SIZE, MDTM/MFMT.
// Replies quote the full local path the command worked on.

#include "ftp/commands/FileUtilities.h"
#include "ftp/commands/PathModel.h"
#include "ftp/core/FtpServer.h"
#include "platform/FileSystem.h"
#include "platform/LocalName.h"

namespace ftp {

namespace {

// These are reply texts shared by several commands. Each %s is filled by Format with the local
// path built from the parameter.
constexpr const char* kSyntaxError = "501 Syntax error in parameter.";
constexpr const char* kNoSuchFile = "550 '%s': no such file or directory.";
constexpr const char* kMdtmSyntaxError = "501 Syntax error in MDTM/MFMT parameter.";
constexpr const char* kMdtmCannotChange = "550 MDTM/MFMT cannot change date/time on this server";
constexpr const char* kCannotCreateDirectory = "550 '%s': can't create directory.";

// Both platform::fileExists and PathExists are asked, so RNFR and RNTO accept either kind of entry
// that the two tests recognise.
bool entryExists(const TFtpString& path) {
    return platform::fileExists(path) || PathExists(path);
}

// The served folder itself is never removed or moved, whichever way a client names it.
bool IsHomeFolder(const TFtpCtrlSocket& client, const TFtpString& path) {
    // Trailing backslashes are dropped and case is folded before the text comparison, so "C:\Srv\"
    // and "c:\srv" match. sameEntry is asked as well when the names differ as text.
    auto bare = [](TFtpString p) {
        while (!p.empty() && p.back() == '\\')
            p.pop_back();
        return UpperCase(p);
    };
    return bare(path) == bare(client.HomeDir) || platform::sameEntry(path, client.HomeDir);
}

} // namespace

// The validate hook runs before the parameter is tested, so it also sees the path built from an
// empty parameter. The first test that fails picks the reply, from the hook's refusal through
// syntax and existence to the delete itself.
void TFtpServer::CommandDELE(TFtpCtrlSocket& Client, TFtpString&, TFtpString& Params,
                             TFtpString& Answer) {
    if (!CheckLoggedIn(Client, Answer))
        return;
    Client.CommandKind = ftpcDELE;
    TFtpString FilePath = BuildFilePath(Client, Client.Directory(), Params);
    bool Allowed = true;
    TriggerValidateDele(Client, FilePath, Allowed);
    if (!Allowed) {
        Answer = "550 Cannot delete.";
    } else if (Params.empty()) {
        Answer = kSyntaxError;
    } else if (!platform::fileExists(FilePath)) {
        Answer = Format(kNoSuchFile, FilePath); // also for a directory
    } else if (TransferHolds(FilePath) || !platform::deleteFile(FilePath)) {
        Answer = Format("450 File '%s' can't be deleted.", FilePath);
    } else {
        Answer = Format("250 File '%s' deleted.", FilePath);
        // The MD5 hook is told the deleted path with an empty digest.
        TriggerMd5Calculated(Client, FilePath, "");
    }
}

// RNFR only records the source in FromFileName for RNTO to read. The home folder is refused before
// the existence test, so it never becomes a rename source.
void TFtpServer::CommandRNFR(TFtpCtrlSocket& Client, TFtpString&, TFtpString& Params,
                             TFtpString& Answer) {
    if (!CheckLoggedIn(Client, Answer))
        return;
    Client.CommandKind = ftpcRNFR;
    TFtpString FilePath = BuildFilePath(Client, Client.Directory(), Params);
    bool Allowed = true;
    TriggerValidateRnFr(Client, FilePath, Allowed);
    if (!Allowed) {
        Answer = "500 Cannot RNFR.";
    } else if (Params.empty()) {
        Answer = "501 Syntax error is parameter.";
    } else if (IsHomeFolder(Client, FilePath)) {
        Answer = "500 Cannot RNFR.";
    } else if (!entryExists(FilePath)) {
        Answer = Format(kNoSuchFile, FilePath);
    } else {
        Client.FromFileName = FilePath;
        Answer = "350 File exists, ready for destination name.";
    }
}

// The tests run target first: a name the platform can't use, then a target that exists and is not
// the source itself, then a source that has gone since RNFR. Because of the sameEntry test,
// renaming an entry onto another name for that same entry is let through.
void TFtpServer::CommandRNTO(TFtpCtrlSocket& Client, TFtpString&, TFtpString& Params,
                             TFtpString& Answer) {
    if (!CheckLoggedIn(Client, Answer))
        return;
    Client.CommandKind = ftpcRNTO;
    TFtpString FilePath = BuildFilePath(Client, Client.Directory(), Params);
    bool Allowed = true;
    TriggerValidateRnTo(Client, FilePath, Allowed);
    if (!Allowed) {
        Answer = "500 Cannot RNTO.";
    } else if (Params.empty()) {
        Answer = kSyntaxError;
    } else if (!platform::isUsableLocalPath(FilePath)) {
        Answer = Format("553 '%s': file name not allowed.", FilePath);
    } else if (entryExists(FilePath) && !platform::sameEntry(FilePath, Client.FromFileName)) {
        Answer = Format("553 '%s': file already exists.", FilePath);
    } else if (!entryExists(Client.FromFileName)) {
        Answer = Format(kNoSuchFile, Client.FromFileName);
    } else {
        // ToFileName is stored before the move is tried, so it keeps the target even when the move
        // fails.
        Client.ToFileName = FilePath;
        // The move itself refuses a target that appeared since the test above. A file (or a
        // folder holding one) that a transfer has open, or that an upload is about to
        // create, stays where it is.
        if (TransferHolds(Client.FromFileName) || UploadHolds(Client.ToFileName) ||
            !platform::moveNoReplace(Client.FromFileName, Client.ToFileName)) {
            // The reply names the source, whichever of the three tests refused.
            Answer = Format("450 File '%s' can't be renamed.", Client.FromFileName);
        } else {
            Answer =
                Format("250 File '%s' renamed to '%s'.", Client.FromFileName, Client.ToFileName);
            // After a rename the hook is told the new path with an empty digest.
            TriggerMd5Calculated(Client, Client.ToFileName, "");
        }
    }
}

// Path building and the hook sit inside the try here. An exception from either becomes a 550
// carrying its message.
void TFtpServer::CommandMKD(TFtpCtrlSocket& Client, TFtpString&, TFtpString& Params,
                            TFtpString& Answer) {
    if (!CheckLoggedIn(Client, Answer))
        return;
    Client.CommandKind = ftpcMKD;
    try {
        const TFtpString path = BuildFilePath(Client, Client.Directory(), Params);
        bool Allowed = true;
        TriggerMakeDirectory(Client, path, Allowed);
        // A name taken by a file gets the "already exists" reply. Any other failure of
        // createDirectory falls back to the can't-create reply.
        if (!Allowed)
            Answer = Format(kCannotCreateDirectory, path);
        else if (Params.empty())
            Answer = kSyntaxError;
        else if (platform::fileExists(path))
            Answer = Format("550 '%s': file or directory already exists.", path);
        else if (!platform::createDirectory(path))
            Answer = Format(kCannotCreateDirectory, path);
        else
            Answer = Format("257 \"%s\" directory created.", QuotedFolderPath(path));
    } catch (const std::exception& e) {
        // The exception text stands where the path would, since the path may never have been
        // built.
        Answer = Format(kCannotCreateDirectory, e.what());
    }
}

// Existence is tested with PathExists. The home folder, a path a transfer holds and a failed
// removal all share one 550 reply.
void TFtpServer::CommandRMD(TFtpCtrlSocket& Client, TFtpString&, TFtpString& Params,
                            TFtpString& Answer) {
    if (!CheckLoggedIn(Client, Answer))
        return;
    Client.CommandKind = ftpcRMD;
    TFtpString FilePath = BuildFilePath(Client, Client.Directory(), Params);
    bool Allowed = true;
    TriggerValidateRmd(Client, FilePath, Allowed);
    if (!Allowed)
        Answer = "500 Cannot remove directory.";
    else if (Params.empty())
        Answer = kSyntaxError;
    else if (!PathExists(FilePath))
        Answer = Format("550 '%s': no such directory.", FilePath);
    else if (IsHomeFolder(Client, FilePath) || TransferHolds(FilePath) ||
             !platform::removeDirectory(FilePath))
        Answer = Format("550 '%s': can't remove directory.", FilePath);
    else
        Answer = Format("250 '%s': directory removed.", FilePath);
}

// A refusal by the hook comes back as 501, ahead of the syntax test.
void TFtpServer::CommandSIZE(TFtpCtrlSocket& Client, TFtpString&, TFtpString& Params,
                             TFtpString& Answer) {
    if (!CheckLoggedIn(Client, Answer))
        return;
    Client.CommandKind = ftpcSIZE;
    TFtpString FilePath = BuildFilePath(Client, Client.Directory(), Params);
    bool Allowed = true;
    TriggerValidateSize(Client, FilePath, Allowed);
    if (!Allowed) {
        Answer = "501 Permission Denied";
        return;
    }
    if (Params.empty()) {
        Answer = kSyntaxError;
        return;
    }
    try {
        // A negative size from LocalFileSize means no single entry matched the name. An
        // exception's text goes into the 550 instead.
        const int64_t size = LocalFileSize(FilePath);
        if (size < 0)
            Answer = Format("550 Command failed: %s.", "File not found");
        else
            Answer = Format("213 %d", std::to_string(size));
    } catch (const std::exception& e) {
        Answer = Format("550 Command failed: %s.", e.what());
    }
}

// Params hold either a name alone, which reads the time, or 14 digits YYYYMMDDHHMMSS, an optional
// signed suffix and the name, which sets the time.
void TFtpServer::CommandMDTM(TFtpCtrlSocket& Client, TFtpString& Keyword, TFtpString& Params,
                             TFtpString& Answer) {
    if (!CheckLoggedIn(Client, Answer))
        return;
    const bool isMfmt = Keyword == "MFMT";
    Client.CommandKind = isMfmt ? ftpcMFMT : ftpcMDTM;
    try {
        TDateTime time = 0;
        bool isUtc = false;
        size_t nameStart = 0;
        size_t digits = 0;
        // The count of leading digits picks the form. Exactly 14 sets a time; any other count
        // leaves time at 0 and makes the whole parameter the name.
        while (digits < Params.size() && Params[digits] >= '0' && Params[digits] <= '9')
            ++digits;
        if (digits == 14) {
            time = MdtmTimeToDateTime(Params.substr(0, 14));
            if (time < 10.0) { // also the failure values 0 and -1
                Answer = kMdtmSyntaxError;
                return;
            }
            // The name starts after the run of '+', '-' and digits that follows the 14 digits, so
            // a suffix such as "-120" is skipped.
            nameStart = 14;
            while (nameStart < Params.size() &&
                   (Params[nameStart] == '+' || Params[nameStart] == '-' ||
                    (Params[nameStart] >= '0' && Params[nameStart] <= '9')))
                ++nameStart;
            if (isMfmt) {
                isUtc = true; // a zone suffix is ignored
            } else if (nameStart > 14) {
                isUtc = true;
                // For example, "+060" gives 60, which adds 60/1440 of a day, that is one hour, to
                // the time.
                const int minutes = ParseSignedInt(Params.substr(14, 4));
                if (minutes != 0)
                    time += minutes / 1440.0;
            }
        }
        while (nameStart < Params.size() && Params[nameStart] == ' ')
            ++nameStart;
        // At most 999 characters are taken as the name.
        const TFtpString fileName = Params.substr(nameStart, 999);
        TFtpString FilePath = BuildFilePath(Client, Client.Directory(), fileName);

        if (Params.empty()) {
            Answer = kMdtmSyntaxError;
        } else if (!platform::fileExists(FilePath)) {
            Answer = Format(kNoSuchFile, FilePath);
        } else if (time != 0) {
            bool Allowed = true;
            TriggerValidateMfmt(Client, FilePath, Allowed);
            if (!Allowed)
                Answer = "501 Permission Denied";
            else if (!(isUtc ? SetFileTimeUtc(FilePath, time) : SetFileTimeLocal(FilePath, time)))
                Answer = kMdtmCannotChange;
            else
                Answer = isMfmt ? "213 Date/time changed OK" : "253 Date/time changed OK";
        } else if (isMfmt) {
            Answer = kMdtmSyntaxError; // MFMT always sets a time
        } else {
            // FileUtcTimeText returns an empty text when the time can't be read or the year falls
            // outside 1980 to 2107.
            const TFtpString text = FileUtcTimeText(FilePath);
            Answer = text.empty() ? Format("550 %s", "UTC File time retrieval failed")
                                  : Format("213 %s", text);
        }
    } catch (const std::exception&) {
        // Any exception, from parsing or from setting the time, gets the cannot-change reply.
        Answer = kMdtmCannotChange;
    }
}

} // namespace ftp
