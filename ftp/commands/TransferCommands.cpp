// File transfers: STOR, RETR, APPE, STOU, REST and ABOR. Each transfer command validates its
// path, prepares the data connection and answers 150; the pipelines send the final reply.

#include "ftp/commands/PathModel.h"
#include "ftp/commands/TransferFile.h"
#include "ftp/commands/TransferPipelines.h"
#include "ftp/core/FtpServer.h"

#include <algorithm>
#include <exception>
#include <limits>

namespace ftp {

namespace {

const char* const DataConnectionBusy = "Data connection is busy";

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

// The end every transfer command shares: a failed command in passive mode winds the waiting
// passive connection down without a reply.
void EndTransferCommand(TFtpServer& server, TFtpCtrlSocket& client, const TFtpString& answer,
                        TransferDirection direction) {
    if (client.PassiveMode && answer.compare(0, 2, "15") != 0)
        server.DiscardPassiveConnection(client, direction);
}

} // namespace

void TFtpServer::CommandSTOR(TFtpCtrlSocket& Client, TFtpString&, TFtpString& Params,
                             TFtpString& Answer) {
    if (CheckLoggedIn(Client, Answer)) {
        // A running transfer owns the data connection; rewiring it would hijack that
        // transfer, so the command fails and leaves the passive connection alone too.
        if (Client.DataSessionOpen) {
            Answer = TFtpString("501 Cannot STOR. ") + DataConnectionBusy;
            return;
        }
        try {
            Client.CommandKind = ftpcSTOR;
            Client.FileName = SlashesToBackslashes(Params);
            Client.StreamOpened = false;
            bool allowed = true;
            TFtpString path = BuildFilePath(Client, Client.Directory(), Client.FileName);
            TriggerValidatePut(Client, path, allowed);
            if (!allowed) {
                Answer = "501 Permission Denied";
            } else {
                Client.FilePath = path;
                PrepareReceiveConnection(Client);
                Answer = "150 Opening data connection for " + Params + ".";
            }
        } catch (const std::exception& e) {
            Answer = "501 Cannot STOR. " + TFtpString(e.what());
        }
    }
    EndTransferCommand(*this, Client, Answer, TransferDirection::Receive);
}

void TFtpServer::CommandRETR(TFtpCtrlSocket& Client, TFtpString&, TFtpString& Params,
                             TFtpString& Answer) {
    if (CheckLoggedIn(Client, Answer)) {
        if (Client.DataSessionOpen) {
            Answer = TFtpString("501 Cannot RETR. ") + DataConnectionBusy;
            return;
        }
        try {
            Client.CommandKind = ftpcRETR;
            Client.StreamOpened = false;
            Client.FileName = SlashesToBackslashes(Params);
            bool allowed = true;
            TFtpString path = BuildFilePath(Client, Client.Directory(), Client.FileName);
            TriggerValidateGet(Client, path, allowed);
            if (!allowed) {
                Answer = "500 Cannot RETR.";
            } else {
                Client.FilePath = path;
                Answer = "150 Opening data connection for " + Params + ".";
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
    EndTransferCommand(*this, Client, Answer, TransferDirection::Send);
}

void TFtpServer::CommandAPPE(TFtpCtrlSocket& Client, TFtpString&, TFtpString& Params,
                             TFtpString& Answer) {
    if (CheckLoggedIn(Client, Answer)) {
        if (Client.DataSessionOpen) {
            Answer = "550 APPE failed.";
            return;
        }
        try {
            Client.CommandKind = ftpcAPPE;
            Client.FileName = SlashesToBackslashes(Params);
            Client.StreamOpened = false;
            bool allowed = true;
            TFtpString path = BuildFilePath(Client, Client.Directory(), Client.FileName);
            TriggerValidatePut(Client, path, allowed);
            if (!allowed) {
                Answer = "500 Cannot APPE.";
            } else {
                Client.FilePath = path;
                PrepareReceiveConnection(Client);
                Client.RestartPos = std::max<int64_t>(TransferFileSize(Client.FilePath), 0);
                Answer = "150 APPE supported.  Ready to append file \"" + Params + "\" at offset " +
                         std::to_string(Client.RestartPos) + ".";
            }
        } catch (const std::exception&) {
            Answer = "550 APPE failed.";
        }
    }
    EndTransferCommand(*this, Client, Answer, TransferDirection::Receive);
}

void TFtpServer::CommandSTOU(TFtpCtrlSocket& Client, TFtpString&, TFtpString&, TFtpString& Answer) {
    if (CheckLoggedIn(Client, Answer)) {
        if (Client.DataSessionOpen) {
            Answer = TFtpString("501 Cannot STOU. ") + DataConnectionBusy;
            return;
        }
        Client.CommandKind = ftpcSTOU;
        try {
            TFtpString unique;
            TriggerGetUniqueFileName(Client, unique);
            if (unique.empty() ||
                TransferFileSize(BuildFilePath(Client, Client.Directory(), unique)) >= 0) {
                // The empty ".tmp" twin reserves the name and stays beside the upload.
                const TFtpString reserved = CreateUniqueTempFile(Client.Directory());
                unique = reserved.substr(0, reserved.size() - 4);
            }
            Client.FileName = SlashesToBackslashes(unique);
            Client.StreamOpened = false;
            bool allowed = true;
            TFtpString path = BuildFilePath(Client, Client.Directory(), Client.FileName);
            TriggerValidatePut(Client, path, allowed);
            if (!allowed) {
                Answer = "501 Permission Denied";
            } else {
                Client.FilePath = path;
                PrepareReceiveConnection(Client);
                Answer = "150 Opening data connection for " + unique + ".";
            }
        } catch (const std::exception& e) {
            Answer = "501 Cannot STOU. " + TFtpString(e.what());
        }
    }
    EndTransferCommand(*this, Client, Answer, TransferDirection::Receive);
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
    // Only an open connection is cut; its close handler sends the transfer's failure reply
    // inside the close, so that reply precedes ours.
    if (Client.DataSocket->state() == net::wsConnected) {
        Client.TransferMessage = "ABORT requested by client";
        Client.TransferAborted = true;
        Client.DataSocket->close();
    }
    Answer = "225 ABOR command successful.";
}

} // namespace ftp
