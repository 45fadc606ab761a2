#include "ftp/commands/TransferPipelines.h"

#include "ftp/commands/TransferFile.h"
#include "net/SocketError.h"

#include <algorithm>
#include <exception>

namespace ftp {

namespace {

const char* const ResumeFailed = "Unable to set resume position in local file";

char* Block(TFtpCtrlSocket& client) {
    // Blocks have a buffer of their own: the command-line buffer may hold a partial line.
    const auto size = static_cast<std::size_t>(std::max(client.RcvSize(), 1));
    if (client.BlockBuffer.size() != size)
        client.BlockBuffer.assign(size, 0);
    return client.BlockBuffer.data();
}

TFtpString DigestText(QCryptographicHash& hash) {
    return hash.result().toHex().toUpper().toStdString();
}

// Closes the transfer's stream and resets the data state every close shares.
void ResetDataState(TFtpServer& server, TFtpCtrlSocket& client) {
    if (client.PassiveMode)
        server.ReleasePasvPort(client);
    client.DataSessionOpen = false;
    client.PassiveTransferWaiting = false;
    client.PassiveAccepted = false;
    client.RestartPos = 0;
    client.DataPort = "ftp-data";
    client.TransferStream.reset();
    client.StreamOpened = false;
}

bool IsUploadKind(TFtpCmdType kind) {
    return kind == ftpcSTOR || kind == ftpcAPPE || kind == ftpcSTOU;
}

// --- receive pipeline ---

// Opens the upload's file as its command asks. Returns false when the resume position cannot
// be reached; raises with the file system's message when the file cannot be opened.
bool OpenUploadFile(TFtpServer& server, TFtpCtrlSocket& client) {
    int64_t size = TransferFileSize(client.FilePath);
    const bool calcMd5 = server.Options.contains(ftpsCalcMD5OnTheFly);
    TransferOpenMode mode = TransferOpenMode::CreateTruncate;
    if (client.CommandKind == ftpcAPPE && size >= 0)
        mode = TransferOpenMode::ReadWrite;
    else if (client.RestartPos > 0 && size >= 0)
        mode = TransferOpenMode::WriteExisting;

    client.TransferStream = OpenTransferFile(client.FilePath, mode);
    if (mode == TransferOpenMode::CreateTruncate) {
        size = 0;
        client.Md5OnTheFly = calcMd5;
        if (calcMd5)
            client.Md5Context = std::make_unique<QCryptographicHash>(QCryptographicHash::Md5);
    } else {
        // Appends and restarts cover only part of the file, so no digest of it can be made.
        if (calcMd5)
            server.TriggerMd5Calculated(client, client.FilePath, TFtpString());
        client.Md5OnTheFly = false;
    }
    const int64_t position =
        client.RestartPos <= size ? client.TransferStream->Seek(client.RestartPos) : size;
    if (position != client.RestartPos) {
        client.TransferStream.reset();
        return false;
    }
    client.StreamOpened = true;
    return true;
}

void ReceiveConnected(TFtpServer& server, TFtpCtrlSocket& client, int error) {
    client.DataSessionOpen = true;
    client.BytesTransferred = 0;
    if (!client.TransferAborted)
        server.TriggerStorSessionConnected(client, *client.DataSocket, error);
    if (error != 0)
        client.DataConnectError = error;
}

void ReceiveData(TFtpServer& server, TFtpCtrlSocket& client, int error) {
    net::Socket& data = *client.DataSocket;
    char* buf = Block(client);
    const int n = data.receive(buf, client.BlockBuffer.size());
    if (n <= 0 || client.TransferAborted)
        return;
    try {
        server.TriggerStorDataAvailable(client, data, buf, n, error);
        if (!client.StreamOpened && !client.FilePath.empty() && !client.TransferStream) {
            if (!OpenUploadFile(server, client)) {
                FailTransfer(server, client, ResumeFailed);
                return;
            }
        }
        if (client.TransferStream) {
            client.BytesTransferred += n;
            if (client.TransferStream->Write(buf, n) != n)
                throw FtpServerException("Short write to local file");
            if (client.Md5OnTheFly && client.Md5Context)
                client.Md5Context->addData(QByteArrayView(buf, n));
        }
    } catch (const std::exception& e) {
        FailTransfer(server, client, e.what());
    }
}

// An upload that closed cleanly without a single byte still leaves its file: STOR and STOU
// an empty one, APPE and a restart the file as it was (created empty when missing).
void OpenFileOfEmptyUpload(TFtpServer& server, TFtpCtrlSocket& client, int error) {
    if (error != 0 || client.DataConnectError != 0 || client.TransferAborted ||
        client.StreamOpened || client.TransferStream || client.FilePath.empty() ||
        !IsUploadKind(client.CommandKind))
        return;
    try {
        if (!OpenUploadFile(server, client)) {
            client.TransferMessage = ResumeFailed;
            client.TransferAborted = true;
        }
    } catch (const std::exception& e) {
        client.TransferMessage = e.what();
        client.TransferAborted = true;
    }
}

void ReceiveClosed(TFtpServer& server, TFtpCtrlSocket& client, int error) {
    OpenFileOfEmptyUpload(server, client, error);
    ResetDataState(server, client);
    const int connectError = client.DataConnectError;
    client.DataConnectError = 0;
    if (client.TransferAborted && client.TransferMessage.empty())
        return; // silent wind-down

    server.TriggerStorSessionClosed(client, *client.DataSocket, error);
    if (client.Md5OnTheFly) {
        client.Md5OnTheFly = false;
        const TFtpString sum = client.Md5Context ? DigestText(*client.Md5Context) : TFtpString();
        client.Md5Context.reset();
        server.TriggerMd5Calculated(client, client.FilePath, sum);
    }
    if (!IsUploadKind(client.CommandKind))
        return; // another command took over the session meanwhile: no final reply

    const int code = error != 0 ? error : connectError;
    TFtpString answer;
    if (client.TransferAborted)
        answer = "426 Connection closed; " + client.TransferMessage + ".";
    else if (code != 0)
        answer = "426 Connection closed; transfer aborted. Error " + net::socketErrorText(code);
    else if (client.CommandKind == ftpcSTOU)
        answer = "250 '" + client.FileName + "': file created.";
    else
        answer = "226 File received ok";
    server.SendAnswer(client, answer);
}

// --- send pipeline ---

void SendNextBlock(TFtpServer& server, TFtpCtrlSocket& client) {
    try {
        char* buf = Block(client);
        int64_t n = 0;
        if (client.TransferStream)
            n = client.TransferStream->Read(buf, static_cast<int64_t>(client.BlockBuffer.size()));
        if (n > 0) {
            client.BytesTransferred += n;
            client.DataSocket->send(buf, static_cast<std::size_t>(n));
        } else if (!client.EndOfDataSignalled) {
            client.EndOfDataSignalled = true;
            server.PostMsg(TFtpServer::MsgCloseData(), client);
        }
    } catch (const std::exception& e) {
        FailTransfer(server, client, e.what());
    }
}

void SendConnected(TFtpServer& server, TFtpCtrlSocket& client, int error) {
    client.DataSessionOpen = error == 0;
    if (client.TransferAborted)
        return;
    try {
        server.TriggerRetrSessionConnected(client, *client.DataSocket, error);
        if (error != 0) {
            FailTransfer(server, client,
                         "Client data socket connection Error - " + net::socketErrorText(error) +
                             " - " + client.DataAddr + ":" + client.DataPort);
            return;
        }
        if (!client.StreamOpened && !client.FilePath.empty() && !client.TransferStream) {
            if (TransferFileSize(client.FilePath) < 0) {
                FailTransfer(server, client, "File not found: \"" + client.FilePath + "\"");
                return;
            }
            client.TransferStream = OpenTransferFile(client.FilePath, TransferOpenMode::Read);
            if (client.TransferStream->Seek(client.RestartPos) != client.RestartPos) {
                client.TransferStream.reset();
                FailTransfer(server, client, ResumeFailed);
                return;
            }
            client.StreamOpened = true;
        }
    } catch (const std::exception& e) {
        FailTransfer(server, client, e.what());
        return;
    }
    client.BytesTransferred = 0;
    SendNextBlock(server, client);
}

void SendBlockDone(TFtpServer& server, TFtpCtrlSocket& client, int error) {
    if (client.TransferAborted)
        return;
    try {
        server.TriggerRetrDataSent(client, *client.DataSocket, error);
        if (error != 0)
            throw FtpServerException("Send Error - " + net::socketErrorText(error));
    } catch (const std::exception& e) {
        // Replied at once as well as at the close, so the client learns of it either way.
        client.TransferMessage = e.what();
        client.TransferAborted = true;
        server.SendAnswer(client, "426 Connection closed; " + client.TransferMessage + ".");
        server.PostMsg(TFtpServer::MsgAbortTransfer(), client);
        return;
    }
    SendNextBlock(server, client);
}

void SendClosed(TFtpServer& server, TFtpCtrlSocket& client, int error) {
    ResetDataState(server, client);
    client.DataConnectError = 0;
    if (client.TransferAborted && client.TransferMessage.empty())
        return; // silent wind-down

    TFtpString answer;
    if (client.TransferAborted)
        answer = "501 Cannot RETR. " + client.TransferMessage;
    else if (error != 0)
        answer = "501 Cannot RETR. Error - " + net::socketErrorText(error);
    else
        answer = "226 File sent ok";
    server.SendAnswer(client, answer);
    server.TriggerRetrSessionClosed(client, *client.DataSocket, error);
}

} // namespace

void WireHandlerSet(TFtpServer& server, TFtpCtrlSocket& client, TransferDirection direction) {
    // The handlers look the socket up through the session at each call: the passive accept
    // may replace the DataSocket object.
    net::Socket& data = *client.DataSocket;
    TFtpServer* s = &server;
    TFtpCtrlSocket* c = &client;
    if (direction == TransferDirection::Receive) {
        data.OnSessionConnected = [s, c](int e) {
            ReceiveConnected(*s, *c, e);
        };
        data.OnSessionClosed = [s, c](int e) {
            ReceiveClosed(*s, *c, e);
        };
        data.OnDataAvailable = [s, c](int e) {
            ReceiveData(*s, *c, e);
        };
        data.OnDataSent = nullptr;
    } else {
        data.OnSessionConnected = [s, c](int e) {
            SendConnected(*s, *c, e);
        };
        data.OnSessionClosed = [s, c](int e) {
            SendClosed(*s, *c, e);
        };
        data.OnDataAvailable = nullptr;
        data.OnDataSent = [s, c](int e) {
            SendBlockDone(*s, *c, e);
        };
    }
}

void ClearHandlerSet(net::Socket& socket) {
    socket.OnSessionConnected = nullptr;
    socket.OnSessionClosed = nullptr;
    socket.OnDataAvailable = nullptr;
    socket.OnDataSent = nullptr;
}

void StartOrWaitPassive(TFtpCtrlSocket& client) {
    if (client.PassiveAccepted) {
        if (auto connected = client.DataSocket->OnSessionConnected)
            connected(0);
    } else {
        client.PassiveTransferWaiting = true;
    }
}

void FailTransfer(TFtpServer& server, TFtpCtrlSocket& client, const TFtpString& reason) {
    client.TransferMessage = reason;
    client.TransferAborted = true;
    server.PostMsg(TFtpServer::MsgAbortTransfer(), client);
}

void TFtpServer::DiscardPassiveConnection(TFtpCtrlSocket& Client, TransferDirection direction) {
    Client.TransferMessage.clear();
    Client.TransferAborted = true;
    WireHandlerSet(*this, Client, direction);
    StartOrWaitPassive(Client);
}

} // namespace ftp
