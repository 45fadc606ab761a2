#include "ftp/core/FtpServer.h"

#include "ftp/commands/TransferPipelines.h"
#include "platform/WireText.h"
#include "ftp/core/UploadCommit.h"

#include <QCoreApplication>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <optional>

namespace ftp {

namespace {

// A deferred message: the session it concerns and that session's number when it was posted.
class FtpMsgEvent : public QEvent {
public:
    FtpMsgEvent(Type type, int clientNumber, TFtpCtrlSocket* client, unsigned transferId = 0)
        : QEvent(type), ClientNumber(clientNumber), Client(client), TransferId(transferId) {}
    int ClientNumber;
    TFtpCtrlSocket* Client;
    unsigned TransferId; // for the transfer's own messages
};

QEvent::Type registeredType() {
    return static_cast<QEvent::Type>(QEvent::registerEventType());
}

// The five message numbers, allocated once in message order.
struct MessageNumbers {
    QEvent::Type closeRequest = registeredType();
    QEvent::Type clientClosed = registeredType();
    QEvent::Type abortTransfer = registeredType();
    QEvent::Type closeData = registeredType();
    QEvent::Type startSend = registeredType();
};

const MessageNumbers& messageNumbers() {
    static const MessageNumbers numbers;
    return numbers;
}

} // namespace

QEvent::Type TFtpServer::MsgCloseRequest() {
    return messageNumbers().closeRequest;
}
QEvent::Type TFtpServer::MsgClientClosed() {
    return messageNumbers().clientClosed;
}
QEvent::Type TFtpServer::MsgAbortTransfer() {
    return messageNumbers().abortTransfer;
}
QEvent::Type TFtpServer::MsgCloseData() {
    return messageNumbers().closeData;
}
QEvent::Type TFtpServer::MsgStartSend() {
    return messageNumbers().startSend;
}

TFtpServer::TFtpServer(QObject* owner) : QObject(owner) {
    messageNumbers();
    ServerSocket = std::make_unique<net::Socket>(reactor_);
    ServerSocket->setName("ServerSocket");
    QObject::connect(&loginSweep_, &QTimer::timeout, this, [this] { SweepLoginTimeouts(); });
    // Flushes of several uploads overlap (the file system groups them); beyond that many,
    // they wait their turn.
    commitPool_.setMaxThreadCount(8);
    // An idle worker goes after a few seconds: each holds its thread's event descriptor.
    commitPool_.setExpiryTimeout(3000);
    CommandTable.reserve(CommandTableSize);
    AddCommand("PORT", &TFtpServer::CommandPORT);
    AddCommand("STOR", &TFtpServer::CommandSTOR);
    AddCommand("RETR", &TFtpServer::CommandRETR);
    AddCommand("CWD", &TFtpServer::CommandCWD);
    AddCommand("XPWD", &TFtpServer::CommandXPWD);
    AddCommand("PWD", &TFtpServer::CommandPWD);
    AddCommand("USER", &TFtpServer::CommandUSER);
    AddCommand("PASS", &TFtpServer::CommandPASS);
    AddCommand("LIST", &TFtpServer::CommandLIST);
    AddCommand("NLST", &TFtpServer::CommandNLST);
    AddCommand("TYPE", &TFtpServer::CommandTYPE);
    AddCommand("SYST", &TFtpServer::CommandSYST);
    AddCommand("QUIT", &TFtpServer::CommandQUIT);
    AddCommand("DELE", &TFtpServer::CommandDELE);
    AddCommand("SIZE", &TFtpServer::CommandSIZE);
    AddCommand("REST", &TFtpServer::CommandREST);
    AddCommand("RNFR", &TFtpServer::CommandRNFR);
    AddCommand("RNTO", &TFtpServer::CommandRNTO);
    AddCommand("MKD", &TFtpServer::CommandMKD);
    AddCommand("RMD", &TFtpServer::CommandRMD);
    AddCommand("ABOR", &TFtpServer::CommandABOR);
    AddCommand("PASV", &TFtpServer::CommandPASV);
    AddCommand("NOOP", &TFtpServer::CommandNOOP);
    AddCommand("CDUP", &TFtpServer::CommandCDUP);
    AddCommand("APPE", &TFtpServer::CommandAPPE);
    AddCommand("STRU", &TFtpServer::CommandSTRU);
    AddCommand("XMKD", &TFtpServer::CommandMKD);
    AddCommand("XRMD", &TFtpServer::CommandRMD);
    AddCommand("MDTM", &TFtpServer::CommandMDTM);
    AddCommand("MODE", &TFtpServer::CommandMODE);
    AddCommand("OVER", &TFtpServer::CommandOVER);
    AddCommand("STOU", &TFtpServer::CommandSTOU);
    AddCommand("FEAT", &TFtpServer::CommandFEAT);
    AddCommand("MLST", &TFtpServer::CommandMLST);
    AddCommand("MLSD", &TFtpServer::CommandMLSD);
    AddCommand("MFMT", &TFtpServer::CommandMDTM);
    AddCommand("MD5", &TFtpServer::CommandMD5);
    AddCommand("OPTS", &TFtpServer::CommandOPTS);
    AddCommand("EPSV", &TFtpServer::CommandEPSV);
    AddCommand("EPRT", &TFtpServer::CommandEPRT);
    AddCommand("SITE", &TFtpServer::CommandSITE);
}

TFtpServer::~TFtpServer() {
    destroying_ = true;
    // Sessions close their connections silently as they are freed.
    ClientList.clear();
    // Uploads whose client sent everything still reach the disk.
    commitPool_.waitForDone();
    commits_.clear();
    ServerSocket.reset();
}

// ---------------------------------------------------------------------------------------
// Listening

void TFtpServer::Start() {
    if (ServerSocket->state() == net::wsListening)
        return;
    ServerSocket->setPort(Port);
    ServerSocket->setProto("tcp");
    ServerSocket->setAddr(Addr);
    ServerSocket->OnSessionAvailable = [this](int error) {
        AdmitClient(error);
    };
    ServerSocket->OnChangeState = [this](net::TSocketState o, net::TSocketState n) {
        ListenerStateChanged(o, n);
    };
    ServerSocket->setNoReceiveLoop(true);
    ServerSocket->listen();
    if (CheckLogOptions(net::loProtSpecInfo))
        DebugLog(ServerSocket->name() + " started");
}

void TFtpServer::Stop() {
    ServerSocket->close();
    listenerPark_.Clear();
    if (CheckLogOptions(net::loProtSpecInfo))
        DebugLog(ServerSocket->name() + " stopped");
}

bool TFtpServer::CheckLogOptions(net::TLogOption option) const {
    return DebugLogger != nullptr && DebugLogger->CheckLogOptions(option);
}

void TFtpServer::DebugLog(const std::string& text) const {
    if (DebugLogger != nullptr)
        DebugLogger->DoDebugLog(this, text);
}

bool TFtpServer::IsListening() const {
    return ServerSocket->state() == net::wsListening;
}

int TFtpServer::ListenPort() const {
    return ServerSocket->localPort();
}

void TFtpServer::ListenerStateChanged(net::TSocketState, net::TSocketState newState) {
    if (destroying_)
        return;
    if (newState == net::wsListening)
        TriggerServerStart();
    else if (newState == net::wsClosed)
        TriggerServerStop();
}

std::unique_ptr<TFtpCtrlSocket> TFtpServer::CreateClient() {
    return std::make_unique<TFtpCtrlSocket>(reactor_);
}

// Admission runs to its end inside one notification of the listening socket, so the banner is
// queued before any command line of the new client can be read. A connection that fails
// while it is admitted (reset before the accept, no descriptor free, no peer address) is
// dropped alone: the server keeps listening.
void TFtpServer::AdmitClient(int error) {
    if (error != 0)
        return;
    const int handle = ServerSocket->accept();
    if (handle < 0)
        return;

    const int number = ++ConnectionCounter;
    ClientList.push_back(CreateClient());
    TFtpCtrlSocket* client = ClientList.back().get();
    try {
        client->setName("ClientSocket" + std::to_string(number));
        client->DataSocket->setName("DataSocket" + std::to_string(number));
        client->ClientNumber = number;
        client->Banner = Banner;
        client->SetHSocket(handle);
    } catch (const std::exception&) {
        ClientList.pop_back(); // frees the half-made session and closes its connection
        return;
    }
    client->OnCommand = [this](TFtpCtrlSocket& c, char* buf, int len) {
        DispatchCommand(c, buf, len);
    };
    client->OnSessionClosed = [this, client](int) {
        ClientSessionClosed(*client);
    };
    client->OnDataSent = [this, client](int e) {
        ClientDataSent(*client, e);
    };
    client->DebugLogger = DebugLogger;
    client->DataDebugLogger = DebugLogger;
    if (Options.contains(ftpsCdupHome))
        client->Options.insert(ftpsCdupHome);
    if (Options.contains(ftpsCwdCheck))
        client->Options.insert(ftpsCwdCheck);
    if (CheckLogOptions(net::loProtSpecDump)) {
        char id[16];
        std::snprintf(id, sizeof id, "%08X",
                      static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(client)));
        DebugLog(std::string(id) + " Client Connect Error - " + net::socketErrorText(0) + " " +
                 std::to_string(handle));
    }

    try {
        TriggerClientConnect(*client, 0);
    } catch (const std::exception&) {
    }
    if (FindClient(client, number) == nullptr || client->state() != net::wsConnected)
        return;

    try {
        if (MaxClients > 0 && ClientCount() > MaxClients) {
            client->Banner = "421 Too many users connected.";
            client->BeginSession();
            client->close();
        } else {
            client->BeginSession();
            ArmLoginTimeout(*client);
        }
    } catch (const std::exception&) {
        client->close(); // the session goes through MsgClientClosed like any closed one
    }
}

// ---------------------------------------------------------------------------------------
// Sessions

TFtpCtrlSocket* TFtpServer::ClientAt(int index) const {
    if (index < 0 || index >= ClientCount())
        return nullptr;
    return ClientList[static_cast<std::size_t>(index)].get();
}

bool TFtpServer::IsClient(const void* object) const {
    return std::any_of(ClientList.begin(), ClientList.end(),
                       [object](const auto& c) { return c.get() == object; });
}

void TFtpServer::ShareCreatedFile(const TFtpCtrlSocket& opener, const TFtpString& localPath) {
    for (const auto& c : ClientList) {
        TTransfer& t = c->Transfer;
        if (c.get() != &opener && t.Active() && t.IsUpload() && SameLocalPath(t.Path, localPath))
            t.FileCreated = false;
    }
}

TFtpCtrlSocket* TFtpServer::FindClient(const TFtpCtrlSocket* client, int clientNumber) const {
    for (const auto& c : ClientList)
        if (c.get() == client)
            return c->ClientNumber == clientNumber ? c.get() : nullptr;
    return nullptr;
}

void TFtpServer::DisconnectAll() {
    while (!ClientList.empty())
        EndSession(*ClientList.front(), true);
}

void TFtpServer::ClientSessionClosed(TFtpCtrlSocket& Client) {
    PostMsg(MsgClientClosed(), Client);
}

void TFtpServer::ClientDataSent(TFtpCtrlSocket& Client, int) {
    if (Client.CloseRequestPending) {
        Client.CloseRequestPending = false;
        PostMsg(MsgCloseRequest(), Client);
    }
}

// ---------------------------------------------------------------------------------------
// Deferred messages

void TFtpServer::PostMsg(QEvent::Type msg, TFtpCtrlSocket& Client) {
    QCoreApplication::postEvent(this, new FtpMsgEvent(msg, Client.ClientNumber, &Client));
}

void TFtpServer::PostTransferMsg(QEvent::Type msg, TFtpCtrlSocket& Client) {
    QCoreApplication::postEvent(
        this, new FtpMsgEvent(msg, Client.ClientNumber, &Client, Client.Transfer.Id));
}

void TFtpServer::RequestStartSend(TFtpCtrlSocket& Client) {
    PostTransferMsg(MsgStartSend(), Client);
}

bool TFtpServer::event(QEvent* e) {
    const auto type = e->type();
    const MessageNumbers& m = messageNumbers();
    if (type != m.closeRequest && type != m.clientClosed && type != m.abortTransfer &&
        type != m.closeData && type != m.startSend)
        return QObject::event(e);

    // Every message also carries the session's number, so a message whose session was freed
    // and whose address now belongs to a newer session is ignored (MsgStartSend included).
    auto* msg = static_cast<FtpMsgEvent*>(e);
    TFtpCtrlSocket* client = FindClient(msg->Client, msg->ClientNumber);
    if (client == nullptr)
        return true;
    const bool aboutTransfer =
        type == m.abortTransfer || type == m.closeData || type == m.startSend;
    if (aboutTransfer && (msg->TransferId != client->Transfer.Id || !client->Transfer.Active()))
        return true; // that transfer has ended; the message must not touch a newer one
    try {
        if (type == m.closeRequest)
            MsgCloseRequestHandler(*client);
        else if (type == m.clientClosed)
            MsgClientClosedHandler(*client);
        else if (type == m.abortTransfer)
            MsgAbortTransferHandler(*client);
        else if (type == m.closeData)
            MsgCloseDataHandler(*client);
        else
            MsgStartSendHandler(*client);
    } catch (const std::exception&) {
        // Errors of deferred work are dropped: no reply, no log, no event.
    }
    return true;
}

void TFtpServer::MsgCloseRequestHandler(TFtpCtrlSocket& Client) {
    if (Client.allSent() && Client.Commit == nullptr)
        Client.close();
    else
        Client.CloseRequestPending = true;
}

void TFtpServer::MsgClientClosedHandler(TFtpCtrlSocket& Client) {
    EndSession(Client, false);
}

void TFtpServer::EndSession(TFtpCtrlSocket& Client, bool force) {
    // An upload whose client ended its data before the session (both connections closed at
    // once, the data first) is finished first; one whose data had not ended by then fails,
    // since a client that is gone half-way may still close the data cleanly.
    TTransfer& t = Client.Transfer;
    if (t.IsUpload() && t.State != TTransferState::None)
        SettleTransfer(*this, Client);
    // A finished upload's file still goes to disk; the session waits for that unless the
    // server ends it, and then the commit goes on without it.
    if (Client.Commit != nullptr && !force) {
        Client.ControlClosed = true; // AfterFinalReply brings the session back here
        return;
    }
    // Whatever fails while the transfer is ended, the session leaves the list and is freed.
    try {
        if (t.Active()) {
            ClearHandlerSet(*Client.DataSocket);
            Client.DataSocket->close();
            Client.ControlClosed = false;
            FinishTransfer(*this, Client, net::WSAENOTCONN);
        }
    } catch (const std::exception&) {
    }
    try {
        if (Client.PassiveMode)
            ReleasePasvPort(Client);
    } catch (const std::exception&) {
    }
    auto it = std::find_if(ClientList.begin(), ClientList.end(),
                           [&Client](const auto& c) { return c.get() == &Client; });
    if (it == ClientList.end())
        return;
    std::unique_ptr<TFtpCtrlSocket> owned = std::move(*it);
    ClientList.erase(it);
    try {
        TriggerClientDisconnect(*owned, 0);
    } catch (const std::exception&) {
    }
    // owned is freed here; its connections close without raising OnSessionClosed again.
}

void TFtpServer::MsgAbortTransferHandler(TFtpCtrlSocket& Client) {
    // The transfer failed in one of its handlers; closing its connection sends its reply.
    if (Client.DataSocket->state() != net::wsClosed) {
        Client.DataSocket->shutdown(net::ShutdownBoth);
        Client.DataSocket->close();
    }
    FinishTransfer(*this, Client, 0);
}

void TFtpServer::MsgCloseDataHandler(TFtpCtrlSocket& Client) {
    if (Client.PassiveMode)
        ReleasePasvPort(Client);
    Client.DataSocket->shutdown(net::ShutdownSend);
}

void TFtpServer::MsgStartSendHandler(TFtpCtrlSocket& Client) {
    TTransfer& t = Client.Transfer;
    if (t.State != TTransferState::Waiting || t.Prepared)
        return;
    // The client already holds its 150 reply, so a send that cannot start must still end
    // with a final reply.
    try {
        PrepareSendConnection(Client);
    } catch (const std::exception& e) {
        t.Failed = true;
        t.Message = e.what();
        FinishTransfer(*this, Client, 0);
    }
}

// ---------------------------------------------------------------------------------------
// Command table, dispatch and replies

void TFtpServer::AddCommand(const TFtpString& keyword, TFtpSrvCommandProc proc) {
    if (CommandTable.size() >= static_cast<std::size_t>(CommandTableSize))
        throw FtpServerException("Too many command");
    CommandTable.push_back({keyword, proc});
}

namespace {

bool isKeywordChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Copies a command line, removing Telnet escapes: 255 255 gives one 255, 255 and any other
// byte are both dropped, and a 255 at the very end is dropped.
TFtpString removeTelnetEscapes(const char* buf, int len) {
    TFtpString line;
    line.reserve(static_cast<std::size_t>(len));
    for (int i = 0; i < len; ++i) {
        const auto c = static_cast<unsigned char>(buf[i]);
        if (c != 255) {
            line.push_back(buf[i]);
            continue;
        }
        if (i + 1 < len && static_cast<unsigned char>(buf[i + 1]) == 255)
            line.push_back(buf[i]);
        ++i;
    }
    return line;
}

} // namespace

void TFtpServer::DispatchCommand(TFtpCtrlSocket& Client, char* cmdBuf, int cmdLen) {
    try {
        // An upload whose client has ended it finishes first, so that its final reply comes
        // before this command's; while its file goes to disk, the line waits its turn.
        if (SettleUpload(*this, Client)) {
            Client.KeepCommandLine();
            return;
        }
        const TFtpString line = removeTelnetEscapes(cmdBuf, cmdLen);
        std::size_t i = 0;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        const std::size_t keywordStart = i;
        while (i < line.size() && isKeywordChar(line[i]))
            ++i;
        TFtpString Keyword = UpperCase(line.substr(keywordStart, i - keywordStart));
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        // The engine's texts are UTF-8; bytes that are no text in the session's encoding
        // could only name something by a substitute, so they name nothing.
        const std::optional<TFtpString> text =
            platform::textFromWire(line.substr(i), Client.Utf8Names);
        if (!text) {
            SendAnswer(Client, "501 The parameter is not text in this session's encoding.");
            return;
        }
        TFtpString Params = *text;
        TFtpString Answer;

        TriggerClientCommand(Client, Keyword, Params, Answer);
        if (!Answer.empty()) {
            SendAnswer(Client, Answer);
            return;
        }
        if (Keyword.empty()) {
            SendAnswer(Client, Format("500 '%s': command not understood.", Params));
            return;
        }
        const auto entry = std::find_if(CommandTable.begin(), CommandTable.end(),
                                        [&Keyword](const auto& e) { return e.Keyword == Keyword; });
        if (entry == CommandTable.end()) {
            SendAnswer(Client, Format("500 '%s': command not understood.", Keyword));
            return;
        }
        (this->*(entry->Proc))(Client, Keyword, Params, Answer);
        if (Client.AnswerDelayed) {
            Client.AnswerDelayed = false;
            return;
        }
        SendAnswer(Client, Answer);
    } catch (const std::exception& e) {
        SendAnswer(Client, TFtpString("501 ") + e.what());
    }
}

void TFtpServer::SendAnswer(TFtpCtrlSocket& Client, TFtpString Answer) {
    // A reply made while an upload's final reply waits for its commit follows that reply.
    if (Client.Commit != nullptr) {
        Client.HeldReplies.push_back(std::move(Answer));
        return;
    }
    try {
        TriggerSendAnswer(Client, Answer);
        Client.SendAnswer(platform::replyToWire(Answer, Client.Utf8Names));
    } catch (...) {
        // A reply that cannot be queued is lost; the session goes on.
    }
}

bool TFtpServer::CheckLoggedIn(TFtpCtrlSocket& Client, TFtpString& Answer) {
    if (Client.FtpState == ftpcReady)
        return true;
    Answer = "530 Please login with USER and PASS.";
    return false;
}

} // namespace ftp
