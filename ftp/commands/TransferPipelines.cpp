#include "ftp/commands/TransferPipelines.h"

#include "ftp/commands/TransferFile.h"
#include "net/SocketError.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <exception>

namespace ftp {

namespace {

const char* const ResumeFailed = "Unable to set resume position in local file";
const char* const CutByClient = "Data connection closed by client before the end of the data";

// A listing is made as it is read: a block of moderate size keeps what an unread listing holds
// small while a large listing still goes in few steps.
constexpr int64_t ListingBlock = 64 * 1024;

// An upload drained in one go (the client closed its end, or the session must end) stops
// after this much, so one session cannot hold the thread for long.
constexpr int64_t DrainLimit = 16 << 20;

char* Block(const TFtpServer& server, TFtpCtrlSocket& client) {
    // Blocks have a buffer of their own: the command-line buffer may hold a partial line.
    // It is made on the session's first transfer and kept for the next ones.
    const auto size = static_cast<std::size_t>(std::max(server.DataBlockSize, 1));
    if (client.BlockBufferSize != size) {
        client.BlockBuffer.reset(new char[size]);
        client.BlockBufferSize = size;
    }
    return client.BlockBuffer.get();
}

TFtpString DigestText(QCryptographicHash& hash) {
    return hash.result().toHex().toUpper().toStdString();
}

bool IsOpen(const TFtpCtrlSocket& client) {
    return client.DataSocket && client.DataSocket->state() == net::wsConnected;
}

// --- receive pipeline ---

// Opens the upload's file as its command asks: an append or a restart writes into the file
// in place, any other upload writes the whole file aside until its commit. Returns false when
// the resume position cannot be reached; raises with the file system's message when the file
// cannot be opened or another upload holds it.
bool OpenUploadFile(TFtpServer& server, TFtpCtrlSocket& client) {
    TTransfer& t = client.Transfer;
    int64_t size = TransferFileSize(t.Path);
    const bool calcMd5 = server.Options.contains(ftpsCalcMD5OnTheFly);
    TransferOpenMode mode = TransferOpenMode::Replace;
    if (t.Kind == TTransferKind::Appe)
        mode = TransferOpenMode::Append;
    else if (t.RestartPos > 0 && size >= 0)
        mode = TransferOpenMode::Resume;
    else if (t.RestartPos > 0)
        return false; // nothing to resume: no file is made for it
    server.CheckUploadSharing(client, t.Path, mode == TransferOpenMode::Append);

    // Known before the open: an append that creates the file and then fails must not leave
    // it behind.
    t.FileCreated = mode == TransferOpenMode::Append && size < 0;
    client.TransferStream = OpenTransferFile(t.Path, mode, t.FileCreated);
    server.ShareCreatedFile(client, t.Path);
    if (mode == TransferOpenMode::Replace) {
        size = 0;
        client.Md5OnTheFly = calcMd5;
        if (calcMd5)
            client.Md5Context = std::make_unique<QCryptographicHash>(QCryptographicHash::Md5);
    } else {
        // Appends and restarts cover only part of the file, so no digest of it can be made.
        if (calcMd5)
            server.TriggerMd5Calculated(client, t.Path, TFtpString());
        client.Md5OnTheFly = false;
    }
    // An append goes to the end of the file as it is when each block is written (another
    // session may append too), so it has no position of its own.
    if (t.Kind == TTransferKind::Appe) {
        t.RestartPos = std::max<int64_t>(size, 0);
    } else {
        const int64_t position =
            t.RestartPos <= size ? client.TransferStream->Seek(t.RestartPos) : size;
        if (position != t.RestartPos) {
            client.TransferStream.reset();
            return false;
        }
    }
    client.StreamOpened = true;
    return true;
}

void ReceiveConnected(TFtpServer& server, TFtpCtrlSocket& client, int error) {
    TTransfer& t = client.Transfer;
    client.DataSessionOpen = true;
    client.BytesTransferred = 0;
    if (error != 0) {
        t.ConnectError = error; // the close that follows replies with it
        return;
    }
    t.State = TTransferState::Running;
    if (!t.Failed)
        server.TriggerStorSessionConnected(client, *client.DataSocket, error);
    client.DataSocket->resumeReading(); // bytes that came before the command wait queued
}

// Reads one block and writes it. Returns the bytes read, 0 at the client's clean end, -1 when
// nothing more can be read now.
int ReceiveBlock(TFtpServer& server, TFtpCtrlSocket& client) {
    TTransfer& t = client.Transfer;
    net::Socket& data = *client.DataSocket;
    char* buf = Block(server, client);
    const int n = data.receive(buf, client.BlockBufferSize);
    if (n == 0)
        t.PeerClosed = !t.Failed;
    if (n <= 0 || t.Failed)
        return n;
    try {
        server.TriggerStorDataAvailable(client, data, buf, n, 0);
        if (!client.StreamOpened && !t.Path.empty() && !client.TransferStream) {
            if (!OpenUploadFile(server, client)) {
                FailTransfer(server, client, ResumeFailed);
                return n;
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
    return n;
}

void ReceiveData(TFtpServer& server, TFtpCtrlSocket& client, int) {
    ReceiveBlock(server, client);
}

// Reads what the client has sent already, up to its clean end if that has arrived too.
void DrainUpload(TFtpServer& server, TFtpCtrlSocket& client) {
    int64_t total = 0;
    while (IsOpen(client) && !client.Transfer.PeerClosed && total < DrainLimit) {
        const int n = ReceiveBlock(server, client);
        if (n <= 0) {
            if (n < 0 && client.DataSocket->lastError() != net::WSAEWOULDBLOCK)
                client.Transfer.ConnectError = client.DataSocket->lastError();
            return;
        }
        total += n;
    }
}

// An upload that closed cleanly without a single byte still leaves its file: STOR and STOU
// an empty one, APPE and a restart the file as it was (created empty when missing).
void OpenFileOfEmptyUpload(TFtpServer& server, TFtpCtrlSocket& client) {
    TTransfer& t = client.Transfer;
    if (client.StreamOpened || client.TransferStream || t.Path.empty())
        return;
    try {
        if (!OpenUploadFile(server, client)) {
            t.Message = ResumeFailed;
            t.Failed = true;
        }
    } catch (const std::exception& e) {
        t.Message = e.what();
        t.Failed = true;
    }
}

// --- send pipeline ---

// True when every byte of the download has reached the client's side.
bool Delivered(const TFtpCtrlSocket& client) {
    return client.Transfer.EndOfData && IsOpen(client) && client.DataSocket->allSent() &&
           client.DataSocket->unacknowledgedBytes() <= 0;
}

// A send connection reads and drops what the client writes, so that its close is seen.
void DiscardIncoming(TFtpCtrlSocket& client) {
    TTransfer& t = client.Transfer;
    char scratch[4096];
    while (IsOpen(client)) {
        const int n = client.DataSocket->receive(scratch, sizeof scratch);
        if (n > 0)
            continue;
        if (n == 0) {
            t.PeerClosed = true;
            t.EndOfData = Delivered(client); // a close before the last byte went out is a cut
        }
        return;
    }
}

// A file download the system can take straight from the file, with nothing between the file
// and the network to see its bytes.
bool SendsFromFile(const TFtpCtrlSocket& client) {
    return client.Transfer.Kind == TTransferKind::Retr && net::Socket::sendsFiles() &&
           client.TransferStream->FileHandle() >= 0;
}

// Hands the next piece of the file to the system; returns its size, 0 at the file's end.
int64_t SendFilePiece(const TFtpServer& server, TFtpCtrlSocket& client) {
    TTransfer& t = client.Transfer;
    TTransferStream& stream = *client.TransferStream;
    if (t.FileEnd < 0) {
        t.FilePos = t.RestartPos;
        t.FileEnd = stream.FileSize();
    }
    // A file cut shorter while it was sent ends the piece early: only what went is counted.
    const int64_t missing = t.PieceAsked - client.DataSocket->fileBytesHanded();
    if (t.PieceAsked > 0 && missing > 0) {
        client.BytesTransferred -= missing;
        t.FilePos -= missing;
        t.FileEnd = t.FilePos;
    }
    t.PieceAsked = 0;
    if (t.FilePos >= t.FileEnd)
        t.FileEnd = stream.FileSize(); // the file may have grown, as a reader would see
    const int64_t n = std::min<int64_t>(t.FileEnd - t.FilePos, std::max(server.DataBlockSize, 1));
    if (n <= 0)
        return 0;
    t.PieceAsked = n;
    t.FilePos += n;
    client.BytesTransferred += n;
    client.DataSocket->sendFile(stream.FileHandle(), t.FilePos - n, static_cast<std::size_t>(n));
    return n;
}

void SendNextBlock(TFtpServer& server, TFtpCtrlSocket& client) {
    TTransfer& t = client.Transfer;
    try {
        int64_t n = 0;
        if (client.TransferStream && SendsFromFile(client)) {
            n = SendFilePiece(server, client);
        } else if (client.TransferStream) {
            char* buf = Block(server, client);
            n = client.TransferStream->Read(
                buf, t.IsListing() ? std::min<int64_t>(ListingBlock, client.BlockBufferSize)
                                   : static_cast<int64_t>(client.BlockBufferSize));
            if (n > 0) {
                client.BytesTransferred += n;
                client.DataSocket->send(buf, static_cast<std::size_t>(n));
            }
        }
        if (n <= 0 && !t.EndOfData) {
            t.EndOfData = true;
            t.State = TTransferState::Ending;
            server.PostTransferMsg(TFtpServer::MsgCloseData(), client);
        }
    } catch (const std::exception& e) {
        FailTransfer(server, client, e.what());
    }
}

void SendConnected(TFtpServer& server, TFtpCtrlSocket& client, int error) {
    TTransfer& t = client.Transfer;
    client.DataSessionOpen = error == 0;
    if (t.Failed)
        return;
    if (error == 0)
        t.State = TTransferState::Running;
    try {
        server.TriggerRetrSessionConnected(client, *client.DataSocket, error);
        if (error != 0) {
            FailTransfer(server, client,
                         "Client data socket connection Error - " + net::socketErrorText(error) +
                             " - " + client.DataAddr + ":" + client.DataPort);
            return;
        }
        if (!client.StreamOpened && !t.Path.empty() && !client.TransferStream) {
            if (TransferFileSize(t.Path) < 0) {
                FailTransfer(server, client, "File not found: \"" + t.Path + "\"");
                return;
            }
            client.TransferStream = OpenTransferFile(t.Path, TransferOpenMode::Read);
            if (client.TransferStream->Seek(t.RestartPos) != t.RestartPos) {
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
    client.DataSocket->resumeReading();
    SendNextBlock(server, client);
}

void SendBlockDone(TFtpServer& server, TFtpCtrlSocket& client, int error) {
    if (client.Transfer.Failed)
        return;
    try {
        server.TriggerRetrDataSent(client, *client.DataSocket, error);
        if (error != 0)
            throw FtpServerException("Send Error - " + net::socketErrorText(error));
    } catch (const std::exception& e) {
        FailTransfer(server, client, e.what());
        return;
    }
    SendNextBlock(server, client);
}

// --- the end ---

TFtpString FinalReply(const TFtpCtrlSocket& client, int error) {
    const TTransfer& t = client.Transfer;
    if (t.Failed) {
        // A download that has not moved a byte yet cannot be retrieved at all; one cut short
        // is a closed connection, like an upload.
        if (!t.IsUpload() && client.BytesTransferred == 0 && !t.EndOfData)
            return "501 Cannot RETR. " + t.Message;
        return "426 Connection closed; " + t.Message + ".";
    }
    const int code = error != 0 ? error : t.ConnectError;
    if (code != 0) {
        if (!t.IsUpload() && t.State == TTransferState::Waiting)
            return "501 Cannot RETR. Error - " + net::socketErrorText(code);
        return "426 Connection closed; transfer aborted. Error " + net::socketErrorText(code);
    }
    if (t.IsUpload()) {
        if (!t.PeerClosed)
            return "426 Connection closed; transfer aborted.";
        if (t.Kind == TTransferKind::Stou)
            return "250 '" + t.Name + "': file created.";
        return "226 File received ok";
    }
    if (!t.EndOfData)
        return TFtpString("426 Connection closed; ") + CutByClient + ".";
    return "226 File sent ok";
}

bool Succeeded(const TFtpString& reply) {
    return reply.compare(0, 4, "226 ") == 0 || reply.compare(0, 4, "250 ") == 0;
}

void ReceiveClosed(TFtpServer& server, TFtpCtrlSocket& client, int error) {
    FinishTransfer(server, client, error);
}

void SendClosed(TFtpServer& server, TFtpCtrlSocket& client, int error) {
    FinishTransfer(server, client, error);
}

void IdleClosed(TFtpServer& server, TFtpCtrlSocket& client) {
    client.PassiveAccepted = false;
    client.PassiveDiscarded = false;
    client.DataSessionOpen = false;
    client.DataPort = "ftp-data";
    if (client.PassiveMode)
        server.ReleasePasvPort(client);
}

} // namespace

void FinishTransfer(TFtpServer& server, TFtpCtrlSocket& client, int error) {
    TTransfer& t = client.Transfer;
    if (!t.Active())
        return;
    if (t.IsUpload() && !t.Failed && error == 0 && t.ConnectError == 0 && t.PeerClosed)
        OpenFileOfEmptyUpload(server, client);
    const bool silent = t.Failed && t.Message.empty();
    const TFtpString reply = FinalReply(client, error);
    const bool ok = Succeeded(reply);

    const bool hadConnection =
        client.DataSessionOpen || client.PassiveAccepted || t.State != TTransferState::Waiting;
    if (hadConnection) {
        if (client.PassiveMode)
            server.ReleasePasvPort(client);
        client.PassiveAccepted = false;
        client.DataPort = "ftp-data";
    }
    client.DataSessionOpen = false;
    // A whole file written aside is dropped here when the upload failed, so the old file
    // stays as it was.
    std::unique_ptr<TTransferStream> stream = std::move(client.TransferStream);
    if (!ok || !t.IsUpload())
        stream.reset();
    client.StreamOpened = false;
    if (IsOpen(client)) {
        // Ended from the server's side: the connection goes too, without its handlers.
        ClearHandlerSet(*client.DataSocket);
        client.DataSocket->close();
    }
    if (t.IsUpload() && !ok) {
        // A failed upload leaves no file that was not there before (unless another session's
        // append has landed in it meanwhile).
        if (t.FileCreated &&
            (t.Kind != TTransferKind::Appe || TransferFileSize(t.Path) == client.BytesTransferred))
            platform::deleteFile(t.Path);
        if (!t.ReservedTwin.empty())
            platform::deleteFile(t.ReservedTwin);
    }
    t.ReservedTwin.clear();
    t.State = TTransferState::None;
    const bool upload = t.IsUpload();

    if (!silent) {
        if (upload)
            server.TriggerStorSessionClosed(client, *client.DataSocket, error);
        if (client.Md5OnTheFly) {
            client.Md5OnTheFly = false;
            const TFtpString sum =
                client.Md5Context ? DigestText(*client.Md5Context) : TFtpString();
            client.Md5Context.reset();
            server.TriggerMd5Calculated(client, t.Path, sum);
        }
    }
    client.Md5OnTheFly = false;
    client.Md5Context.reset();
    if (stream && !silent) {
        // 226 means on disk: the reply waits until the file has reached it.
        server.StartCommit(client, std::move(stream), reply);
        return;
    }
    stream.reset();
    if (!silent) {
        server.SendAnswer(client, reply);
        if (!upload)
            server.TriggerRetrSessionClosed(client, *client.DataSocket, error);
    }
    AfterFinalReply(server, client);
}

void AfterFinalReply(TFtpServer& server, TFtpCtrlSocket& client) {
    if (client.QuitPending) {
        client.QuitPending = false;
        server.SendAnswer(client, "221 Goodbye.");
        server.PostMsg(TFtpServer::MsgCloseRequest(), client);
    }
    if (client.ControlClosed)
        server.PostMsg(TFtpServer::MsgClientClosed(), client);
}

bool SettleUpload(TFtpServer& server, TFtpCtrlSocket& client) {
    TTransfer& t = client.Transfer;
    if (!t.IsUpload() || t.State != TTransferState::Running || !IsOpen(client))
        return client.Commit != nullptr;
    DrainUpload(server, client);
    if (t.PeerClosed || t.ConnectError != 0)
        FinishTransfer(server, client, 0);
    return client.Commit != nullptr;
}

void WireTransferHandlers(TFtpServer& server, TFtpCtrlSocket& client) {
    // The handlers look the socket up through the session at each call: the passive accept
    // replaces the DataSocket object.
    net::Socket& data = *client.DataSocket;
    TFtpServer* s = &server;
    TFtpCtrlSocket* c = &client;
    if (client.Transfer.IsUpload()) {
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
        data.OnDataAvailable = [c](int) {
            DiscardIncoming(*c);
        };
        data.OnDataSent = [s, c](int e) {
            SendBlockDone(*s, *c, e);
        };
    }
}

void WireIdleHandlers(TFtpServer& server, TFtpCtrlSocket& client) {
    net::Socket& data = *client.DataSocket;
    ClearHandlerSet(data);
    TFtpServer* s = &server;
    TFtpCtrlSocket* c = &client;
    data.OnSessionClosed = [s, c](int) {
        IdleClosed(*s, *c);
    };
}

void WireDiscardHandlers(TFtpServer& server, TFtpCtrlSocket& client) {
    net::Socket& data = *client.DataSocket;
    ClearHandlerSet(data);
    TFtpServer* s = &server;
    TFtpCtrlSocket* c = &client;
    client.DataSessionOpen = true;
    data.OnDataAvailable = [c](int) {
        char scratch[4096];
        while (c->DataSocket->receive(scratch, sizeof scratch) > 0) {
        }
    };
    data.OnSessionClosed = [s, c](int) {
        IdleClosed(*s, *c);
    };
    data.resumeReading();
}

void DropDiscardedPassive(TFtpServer& server, TFtpCtrlSocket& client) {
    if (!client.PassiveDiscarded)
        return;
    if (client.PasvListener)
        client.PasvListener->close();
    ClearHandlerSet(*client.DataSocket);
    client.DataSocket->close();
    IdleClosed(server, client);
}

void ClearHandlerSet(net::Socket& socket) {
    socket.OnSessionConnected = nullptr;
    socket.OnSessionClosed = nullptr;
    socket.OnDataAvailable = nullptr;
    socket.OnDataSent = nullptr;
}

void StartOrWaitPassive(TFtpCtrlSocket& client) {
    if (client.PassiveAccepted && IsOpen(client)) {
        if (auto connected = client.DataSocket->OnSessionConnected)
            connected(0);
    }
}

void FailTransfer(TFtpServer& server, TFtpCtrlSocket& client, const TFtpString& reason) {
    client.Transfer.Message = reason;
    client.Transfer.Failed = true;
    server.PostTransferMsg(TFtpServer::MsgAbortTransfer(), client);
}

void SettleTransfer(TFtpServer& server, TFtpCtrlSocket& client) {
    TTransfer& t = client.Transfer;
    // A client may have connected, sent everything and closed before its connection was even
    // taken from the passive listener's queue, or before its active connect was seen done.
    if (t.State == TTransferState::Waiting && t.Prepared) {
        if (client.PassiveMode && !client.PassiveAccepted && client.PasvListener &&
            client.PasvListener->state() == net::wsListening)
            server.AcceptPassiveConnection(client);
        else if (!client.PassiveMode && client.DataSocket->state() == net::wsConnecting)
            client.DataSocket->handleWritable();
    }
    if (t.State == TTransferState::None || t.State == TTransferState::Waiting || !IsOpen(client))
        return;
    if (t.IsUpload())
        DrainUpload(server, client);
    else
        DiscardIncoming(client);
    if (t.PeerClosed || t.ConnectError != 0)
        FinishTransfer(server, client, 0);
}

void EndTransfer(TFtpServer& server, TFtpCtrlSocket& client, const TFtpString& reason) {
    TTransfer& t = client.Transfer;
    if (!t.Active())
        return;
    SettleTransfer(server, client);
    if (!t.Active())
        return;
    // What the client has not ended itself fails: even a download whose every byte reached
    // the client's side is only complete once the client has read to its end and closed.
    if (!t.Failed) {
        t.Failed = true;
        t.Message = reason;
    }
    FinishTransfer(server, client, 0);
}

} // namespace ftp
