// File transfers: STOR, RETR, APPE, STOU, REST and ABOR. Each transfer command validates its
// path, prepares the data connection and answers 150; the pipelines send the final reply.

#include "ftp/commands/PathModel.h"
#include "ftp/commands/TransferFile.h"
#include "ftp/commands/TransferPipelines.h"
#include "ftp/core/FtpServer.h"
#include "platform/FileSystem.h"
#include "platform/LocalName.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <vector>

namespace ftp {

namespace {

const char* const DataConnectionBusy = "Data connection is busy";

// An upload's refusal of a name that names nothing (a device, a name the file system would
// change, a wildcard): before its 150, so that nothing is opened and no data flows.
TFtpString NameNotAllowed(const char* command, const TFtpString& path) {
    return TFtpString("553 Cannot ") + command + ". File name not allowed: \"" + path + "\"";
}

// Leading blanks, then decimal digits up to the first other character; -1 when the value
// does not fit a signed 64-bit number.
int64_t ParseOffset(const TFtpString& text) {
    std::size_t pos = 0;
    while (pos < text.size() && text[pos] == ' ')
        ++pos;
    int64_t value = 0;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        const int digit = text[pos] - '0';
        if (value > (std::numeric_limits<int64_t>::max() - digit) / 10)
            return -1;
        value = value * 10 + digit;
    }
    return value;
}

// The end every transfer command shares: a failed command in passive mode gives its passive
// connection up, so that nothing of it is left for a later transfer.
void EndTransferCommand(TFtpServer& server, TFtpCtrlSocket& client, const TFtpString& answer,
                        bool begun) {
    if (answer.compare(0, 2, "15") == 0)
        return;
    if (begun) {
        // The transfer this command began never started: nothing of it may wait for a
        // connection or reply later.
        ClearHandlerSet(*client.DataSocket);
        if (!client.PassiveMode)
            client.DataSocket->close();
        client.Transfer.State = TTransferState::None;
    } else if (client.Transfer.Active()) {
        return;
    }
    if (!client.Transfer.ReservedTwin.empty())
        platform::deleteFile(client.Transfer.ReservedTwin);
    client.Transfer.ReservedTwin.clear();
    if (client.PassiveMode)
        server.DiscardPassiveConnection(client, TransferDirection::Send);
}

// The 150 reply is on its way: the transfer waits for its data connection.
void Prepare(TFtpServer& server, TFtpCtrlSocket& client, bool upload) {
    client.Transfer.State = TTransferState::Waiting;
    if (upload)
        server.PrepareReceiveConnection(client);
}

// A name is taken while a file holds it or another session's upload is about to create it
// (an upload opens its file at its first byte).
bool PathTaken(const TFtpServer& server, const TFtpString& path) {
    return TransferFileSize(path) >= 0 || server.UploadHolds(path);
}

// A ".tmp" twin whose own name is free: an existing file of that name (a client may store
// "FTP1A2B" itself) must never be overwritten by STOU. Twins that did not fit are removed
// once a fitting one is found, so that the next try gets a new number.
TFtpString ReserveUniqueName(const TFtpServer& server, const TFtpCtrlSocket& client) {
    std::vector<TFtpString> unfit;
    TFtpString reserved;
    try {
        for (int tries = 0; tries < 64; ++tries) {
            reserved = CreateUniqueTempFile(client.Directory());
            if (!PathTaken(server, reserved.substr(0, reserved.size() - 4)))
                break;
            unfit.push_back(reserved);
            reserved.clear();
        }
    } catch (...) {
        for (const TFtpString& path : unfit)
            platform::deleteFile(path);
        throw;
    }
    for (const TFtpString& path : unfit)
        platform::deleteFile(path);
    if (reserved.empty())
        throw FtpServerException("No unique file name is free");
    return reserved;
}

} // namespace

bool TFtpServer::BeginTransfer(TFtpCtrlSocket& Client, TTransferKind Kind) {
    TTransfer& current = Client.Transfer;
    if (Client.Commit != nullptr)
        return false; // the last upload's final reply is still to come
    if (current.Active()) {
        SettleTransfer(*this, Client);
        // A listing whose client never connected gives way to the next transfer; any other
        // transfer keeps the data connection until it has ended.
        if (current.IsListing() && current.State == TTransferState::Waiting)
            EndTransfer(*this, Client, "Listing not fetched before the next transfer command");
        if (current.Active())
            return false;
    }
    DropDiscardedPassive(*this, Client);
    TTransfer next;
    next.Id = current.Id + 1;
    next.Kind = Kind;
    next.RestartPos = Client.RestartPos; // a REST applies to this transfer only
    Client.RestartPos = 0;
    Client.Transfer = next;
    Client.TransferStream.reset();
    Client.StreamOpened = false;
    Client.BytesTransferred = 0;
    return true;
}

void TFtpServer::CommandSTOR(TFtpCtrlSocket& Client, TFtpString&, TFtpString& Params,
                             TFtpString& Answer) {
    bool begun = false;
    if (CheckLoggedIn(Client, Answer)) {
        // A transfer already holds the data connection; taking it over would hijack that
        // transfer, so the command fails and leaves the data connection alone.
        if (!BeginTransfer(Client, TTransferKind::Stor)) {
            Answer = TFtpString("501 Cannot STOR. ") + DataConnectionBusy;
            return;
        }
        begun = true;
        try {
            Client.CommandKind = ftpcSTOR;
            Client.FileName = SlashesToBackslashes(Params);
            bool allowed = true;
            TFtpString path = BuildFilePath(Client, Client.Directory(), Client.FileName);
            TriggerValidatePut(Client, path, allowed);
            if (!allowed) {
                Answer = "501 Permission Denied";
            } else if (!platform::isUsableLocalPath(path)) {
                Answer = NameNotAllowed("STOR", path);
            } else {
                Client.FilePath = path;
                Client.Transfer.Path = path;
                Prepare(*this, Client, true);
                Answer = "150 Opening data connection for " + Params + ".";
            }
        } catch (const std::exception& e) {
            Answer = "501 Cannot STOR. " + TFtpString(e.what());
        }
    }
    EndTransferCommand(*this, Client, Answer, begun);
}

void TFtpServer::CommandRETR(TFtpCtrlSocket& Client, TFtpString&, TFtpString& Params,
                             TFtpString& Answer) {
    bool begun = false;
    if (CheckLoggedIn(Client, Answer)) {
        if (!BeginTransfer(Client, TTransferKind::Retr)) {
            Answer = TFtpString("501 Cannot RETR. ") + DataConnectionBusy;
            return;
        }
        begun = true;
        try {
            Client.CommandKind = ftpcRETR;
            Client.FileName = SlashesToBackslashes(Params);
            bool allowed = true;
            TFtpString path = BuildFilePath(Client, Client.Directory(), Client.FileName);
            TriggerValidateGet(Client, path, allowed);
            if (!allowed) {
                Answer = "500 Cannot RETR.";
            } else if (TransferFileSize(path) < 0) {
                // Refused before the 150: clients take a failure after it for a broken
                // transfer and try again.
                Answer = "501 Cannot RETR. File not found: \"" + path + "\"";
            } else {
                Client.FilePath = path;
                Client.Transfer.Path = path;
                Answer = "150 Opening data connection for " + Params + ".";
                Prepare(*this, Client, false);
                bool delayedSend = false;
                if (OnGetProcessing)
                    OnGetProcessing(*this, Client, delayedSend);
                // The connection is prepared when the message is handled, after the 150 reply.
                if (!delayedSend)
                    RequestStartSend(Client);
            }
        } catch (const std::exception& e) {
            Answer = "501 Cannot RETR. " + TFtpString(e.what());
        }
    }
    EndTransferCommand(*this, Client, Answer, begun);
}

void TFtpServer::CommandAPPE(TFtpCtrlSocket& Client, TFtpString&, TFtpString& Params,
                             TFtpString& Answer) {
    bool begun = false;
    if (CheckLoggedIn(Client, Answer)) {
        if (!BeginTransfer(Client, TTransferKind::Appe)) {
            Answer = "550 APPE failed.";
            return;
        }
        begun = true;
        try {
            Client.CommandKind = ftpcAPPE;
            Client.FileName = SlashesToBackslashes(Params);
            bool allowed = true;
            TFtpString path = BuildFilePath(Client, Client.Directory(), Client.FileName);
            TriggerValidatePut(Client, path, allowed);
            if (!allowed) {
                Answer = "500 Cannot APPE.";
            } else if (!platform::isUsableLocalPath(path)) {
                Answer = NameNotAllowed("APPE", path);
            } else {
                Client.FilePath = path;
                Client.Transfer.Path = path;
                Client.Transfer.RestartPos = std::max<int64_t>(TransferFileSize(path), 0);
                Prepare(*this, Client, true);
                Answer = "150 APPE supported.  Ready to append file \"" + Params + "\" at offset " +
                         std::to_string(Client.Transfer.RestartPos) + ".";
            }
        } catch (const std::exception&) {
            Answer = "550 APPE failed.";
        }
    }
    EndTransferCommand(*this, Client, Answer, begun);
}

void TFtpServer::CommandSTOU(TFtpCtrlSocket& Client, TFtpString&, TFtpString&, TFtpString& Answer) {
    bool begun = false;
    if (CheckLoggedIn(Client, Answer)) {
        if (!BeginTransfer(Client, TTransferKind::Stou)) {
            Answer = TFtpString("501 Cannot STOU. ") + DataConnectionBusy;
            return;
        }
        begun = true;
        Client.CommandKind = ftpcSTOU;
        try {
            TFtpString unique;
            TriggerGetUniqueFileName(Client, unique);
            if (unique.empty() ||
                PathTaken(*this, BuildFilePath(Client, Client.Directory(), unique))) {
                // The empty ".tmp" twin reserves the name and stays beside the upload.
                const TFtpString reserved = ReserveUniqueName(*this, Client);
                Client.Transfer.ReservedTwin = reserved;
                unique = reserved.substr(0, reserved.size() - 4);
            }
            Client.FileName = SlashesToBackslashes(unique);
            bool allowed = true;
            TFtpString path = BuildFilePath(Client, Client.Directory(), Client.FileName);
            TriggerValidatePut(Client, path, allowed);
            if (!allowed) {
                Answer = "501 Permission Denied";
            } else {
                Client.FilePath = path;
                Client.Transfer.Path = path;
                Client.Transfer.Name = Client.FileName;
                Prepare(*this, Client, true);
                Answer = "150 Opening data connection for " + unique + ".";
            }
        } catch (const std::exception& e) {
            Answer = "501 Cannot STOU. " + TFtpString(e.what());
        }
    }
    EndTransferCommand(*this, Client, Answer, begun);
}

void TFtpServer::CommandREST(TFtpCtrlSocket& Client, TFtpString&, TFtpString& Params,
                             TFtpString& Answer) {
    if (!CheckLoggedIn(Client, Answer))
        return;
    Client.CommandKind = ftpcREST;
    Client.RestartPos = ParseOffset(Params);
    if (Client.RestartPos < 0) {
        Answer = "501 Required byte offset parameter bad or missing.";
        Client.RestartPos = 0;
        return;
    }
    Answer = "350 REST supported. Ready to resume at byte offset " +
             std::to_string(Client.RestartPos) + ".";
}

void TFtpServer::CommandABOR(TFtpCtrlSocket& Client, TFtpString&, TFtpString&, TFtpString& Answer) {
    // Only a transfer whose connection is open is cut; its final reply comes first. One that
    // waits for its connection goes on. A connection the client made already may not have
    // been taken yet (a quick client's commands are read in one go): it is taken first.
    SettleTransfer(*this, Client);
    const TTransferState state = Client.Transfer.State;
    if (state == TTransferState::Running || state == TTransferState::Ending)
        EndTransfer(*this, Client, "ABORT requested by client");
    Answer = "225 ABOR command successful.";
}

} // namespace ftp
