#pragma once
// TFtpServer: listens, admits and tracks client sessions, owns the command table and
// dispatches every command line, and defers work that must not run inside a socket's own
// notification through five posted events.

#include "ftp/core/FtpCtrlSocket.h"
#include "ftp/core/FtpTypes.h"
#include "ftp/core/ListingMemory.h"
#include "ftp/core/PassiveListenerPark.h"
#include "net/DebugLogger.h"
#include "net/Reactor.h"
#include "net/Socket.h"

#include <QEvent>
#include <QObject>
#include <QThreadPool>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace ftp {

class TFtpServer;
class TClientProcessingThread;
class TUploadCommit;
struct TListingClock;
enum class ListingKind;

// One entry of the command table.
using TFtpSrvCommandProc = void (TFtpServer::*)(TFtpCtrlSocket& Client, TFtpString& Keyword,
                                                TFtpString& Params, TFtpString& Answer);
struct TFtpSrvCommandTableItem {
    TFtpString Keyword;
    TFtpSrvCommandProc Proc = nullptr;
};

// Event types (the first argument is the server, Sender).
using TNotifyEvent = std::function<void(TFtpServer& Sender)>;
using TFtpSrvAuthenticateEvent =
    std::function<void(TFtpServer& Sender, TFtpCtrlSocket& Client, const TFtpString& UserName,
                       const TFtpString& Password, bool& Authenticated)>;
using TFtpSrvClientConnectEvent =
    std::function<void(TFtpServer& Sender, TFtpCtrlSocket& Client, int AError)>;
using TFtpSrvClientCommandEvent =
    std::function<void(TFtpServer& Sender, TFtpCtrlSocket& Client, TFtpString& Keyword,
                       TFtpString& Params, TFtpString& Answer)>;
using TFtpSrvAnswerToClientEvent =
    std::function<void(TFtpServer& Sender, TFtpCtrlSocket& Client, TFtpString& Answer)>;
using TFtpSrvChangeDirectoryEvent = std::function<void(TFtpServer& Sender, TFtpCtrlSocket& Client,
                                                       const TFtpString& Directory, bool& Allowed)>;
using TFtpSrvBuildDirectoryEvent = std::function<void(TFtpServer& Sender, TFtpCtrlSocket& Client,
                                                      TFtpString& Directory, bool Detailed)>;
using TFtpSrvDataSessionConnectedEvent =
    std::function<void(TFtpServer& Sender, TFtpCtrlSocket& Client, net::Socket& Data, int AError)>;
using TFtpSrvRetrDataSentEvent = TFtpSrvDataSessionConnectedEvent;
using TFtpSrvValidateXferEvent = std::function<void(TFtpServer& Sender, TFtpCtrlSocket& Client,
                                                    TFtpString& FilePath, bool& Allowed)>;
using TFtpSrvDataAvailableEvent =
    std::function<void(TFtpServer& Sender, TFtpCtrlSocket& Client, net::Socket& Data,
                       const char* Buf, int Len, int AError)>;
using TFtpSrvGetUniqueFileNameEvent =
    std::function<void(TFtpServer& Sender, TFtpCtrlSocket& Client, TFtpString& FileName)>;
using TFtpSrvGetProcessingEvent =
    std::function<void(TFtpServer& Sender, TFtpCtrlSocket& Client, bool& DelayedSend)>;
using TFtpSrvBuildFilePathEvent =
    std::function<void(TFtpServer& Sender, TFtpCtrlSocket& Client, const TFtpString& Directory,
                       const TFtpString& FileName, TFtpString& NewFileName)>;
using TFtpSrvCalculateMd5Event =
    std::function<void(TFtpServer& Sender, TFtpCtrlSocket& Client, TFtpString& FilePath,
                       TFtpString& Md5Sum, bool& Allowed)>;
using TFtpSrvMd5CalculatedEvent =
    std::function<void(TFtpServer& Sender, TFtpCtrlSocket& Client, const TFtpString& FilePath,
                       const TFtpString& Md5Sum)>;
using TFtpSrvNameLeftOutEvent =
    std::function<void(TFtpServer& Sender, TFtpCtrlSocket& Client, const TFtpString& LocalPath)>;
using TFtpSrvOnPasvIpAddrEvent = std::function<void(TFtpServer& Sender, TFtpCtrlSocket& Client,
                                                    TFtpString& APasvIpAddr, bool& SetPasvIpAddr)>;

class TFtpServer : public QObject {
public:
    static constexpr int CommandTableSize = 41;

    explicit TFtpServer(QObject* owner = nullptr);
    ~TFtpServer() override;

    // --- published properties (set before Start) ---
    TFtpString Addr = "0.0.0.0";
    TFtpString Port = "ftp";
    TFtpString Banner = "220 FTP Server ready.";
    int UserData = 0;
    int MaxClients = 0;
    TFtpString PasvIpAddr;
    TFtpsOptions Options;
    int MD5UseThreadFileSize = 0;
    net::TDebugLogger* DebugLogger = nullptr; // not owned
    TProgramFiles ProgramFiles;
    // Refused logins slow the next ones from the same client: after n refusals within a
    // minute of each other, a password's answer waits LoginFailureDelayMs doubled n-1 times,
    // never more than LoginFailureDelayMaxMs after its PASS (a refusal counts itself, so it
    // always waits). The right password waits as a wrong one would and clears the count;
    // other clients are not slowed.
    int LoginFailureDelayMs = 1000;
    int LoginFailureDelayMaxMs = 5000;
    // The client a refusal counts against: its IPv4 address (an IPv4-mapped one included), or
    // the /64 network of its IPv6 address.
    static TFtpString LoginDelayKey(const net::IpAddress& peer);
    // A session not logged in this long after it connected is sent "421 Login timeout." and
    // closed; 0 disables. Logged-in sessions have no idle timeout.
    int LoginTimeoutMs = 60000;
    // Bytes a transfer moves per step (one file read and one send, or one receive and one
    // file write); the control connection keeps its own line buffer of RcvSize bytes.
    int DataBlockSize = 256 * 1024;
    // What the names of all running listings may hold together: a LIST, NLST or MLSD that
    // would pass it while other listings hold memory is refused with a 450 reply.
    std::size_t ListingMemoryMaxBytes = 16 << 20;
    int PasvPortRangeStart() const { return pasvPortRangeStart_; }
    int PasvPortRangeSize() const { return static_cast<int>(pasvPortInUse_.size()); }
    void SetPasvPortRangeStart(int value);
    void SetPasvPortRangeSize(int value);

    // --- published events ---
    TNotifyEvent OnStart;
    TNotifyEvent OnStop;
    TFtpSrvAuthenticateEvent OnAuthenticate;
    TFtpSrvClientConnectEvent OnClientDisconnect;
    TFtpSrvClientConnectEvent OnClientConnect;
    TFtpSrvClientCommandEvent OnClientCommand;
    TFtpSrvAnswerToClientEvent OnAnswerToClient;
    TFtpSrvChangeDirectoryEvent OnChangeDirectory;
    TFtpSrvChangeDirectoryEvent OnMakeDirectory;
    TFtpSrvBuildDirectoryEvent OnBuildDirectory;
    TFtpSrvBuildDirectoryEvent OnAlterDirectory;
    TFtpSrvDataSessionConnectedEvent OnStorSessionConnected;
    TFtpSrvDataSessionConnectedEvent OnRetrSessionConnected;
    TFtpSrvDataSessionConnectedEvent OnStorSessionClosed;
    TFtpSrvDataSessionConnectedEvent OnRetrSessionClosed;
    TFtpSrvRetrDataSentEvent OnRetrDataSent;
    TFtpSrvValidateXferEvent OnValidatePut;
    TFtpSrvValidateXferEvent OnValidateGet;
    TFtpSrvValidateXferEvent OnValidateSize;
    TFtpSrvValidateXferEvent OnValidateDele;
    TFtpSrvValidateXferEvent OnValidateRmd;
    TFtpSrvValidateXferEvent OnValidateRnFr;
    TFtpSrvValidateXferEvent OnValidateRnTo;
    TFtpSrvValidateXferEvent OnValidateMfmt;
    TFtpSrvDataAvailableEvent OnStorDataAvailable;
    TFtpSrvGetUniqueFileNameEvent OnGetUniqueFileName;
    TFtpSrvGetProcessingEvent OnGetProcessing;
    TFtpSrvBuildFilePathEvent OnBuildFilePath;
    TFtpSrvCalculateMd5Event OnCalculateMd5;
    TFtpSrvMd5CalculatedEvent OnMd5Calculated;
    TFtpSrvOnPasvIpAddrEvent OnPasvIpAddr;
    // A listing left out a name that the session's encoding cannot carry; raised once per
    // session, with the first such name.
    TFtpSrvNameLeftOutEvent OnNameLeftOut;

    // --- operations ---
    void Start(); // raises net::ESocketException when it cannot listen
    void Stop();
    bool IsListening() const;
    void DisconnectAll();
    int ClientCount() const { return static_cast<int>(ClientList.size()); }
    TFtpCtrlSocket* ClientAt(int index) const;
    bool IsClient(const void* object) const;
    // True when a session's upload is about to write the file or is putting it on disk
    // (whatever the letter case).
    bool UploadHolds(const TFtpString& localPath) const;
    // True while a transfer of any session has the file open or is putting it on disk, or the
    // path is a folder that holds such a file: deleting or renaming it would cut the transfer.
    bool TransferHolds(const TFtpString& localPath) const;
    // Raises the sharing refusal when another session's upload holds the file: only appends
    // write one file side by side (downloads never conflict with an upload).
    void CheckUploadSharing(const TFtpCtrlSocket& Opener, const TFtpString& localPath,
                            bool appends) const;
    // Another session opened the file for its upload too: an upload that created the file
    // no longer removes it when it fails, since the other's result is in it.
    void ShareCreatedFile(const TFtpCtrlSocket& opener, const TFtpString& localPath);
    void AddCommand(const TFtpString& keyword, TFtpSrvCommandProc proc);
    virtual void SendAnswer(TFtpCtrlSocket& Client, TFtpString Answer);
    // Bound local port of the listening socket (useful with Port "0").
    int ListenPort() const;
    int ConnectionCount() const { return ConnectionCounter; }
    net::Reactor& reactor() { return reactor_; }

    // --- deferred messages ---
    static QEvent::Type MsgCloseRequest();
    static QEvent::Type MsgClientClosed();
    static QEvent::Type MsgAbortTransfer();
    static QEvent::Type MsgCloseData();
    static QEvent::Type MsgStartSend();
    void PostMsg(QEvent::Type msg, TFtpCtrlSocket& Client); // with the session's ClientNumber
    // A message about the session's current transfer: dropped when that transfer has ended.
    void PostTransferMsg(QEvent::Type msg, TFtpCtrlSocket& Client);
    void RequestStartSend(TFtpCtrlSocket& Client); // posts MsgStartSend

    // --- paths and data connections, shared by the command handlers ---
    virtual TFtpString BuildFilePath(TFtpCtrlSocket& Client, const TFtpString& Directory,
                                     const TFtpString& FileName);
    TFtpString TakePasvPort();
    void ReleasePasvPort(TFtpCtrlSocket& Client);
    void PrepareReceiveConnection(TFtpCtrlSocket& Client);
    void PrepareSendConnection(TFtpCtrlSocket& Client);
    enum class TransferDirection { Receive, Send };
    void DiscardPassiveConnection(TFtpCtrlSocket& Client, TransferDirection direction);
    // Starts the session's next transfer from a clean state; false while another transfer
    // still holds the data connection.
    bool BeginTransfer(TFtpCtrlSocket& Client, TTransferKind Kind);
    void AcceptPassiveConnection(TFtpCtrlSocket& Client); // the passive listener's handler

    // --- event triggers (overridable) ---
    virtual void TriggerServerStart();
    virtual void TriggerServerStop();
    virtual void TriggerAuthenticate(TFtpCtrlSocket& Client, const TFtpString& UserName,
                                     const TFtpString& Password, bool& Authenticated);
    virtual void TriggerChangeDirectory(TFtpCtrlSocket& Client, const TFtpString& Directory,
                                        bool& Allowed);
    virtual void TriggerMakeDirectory(TFtpCtrlSocket& Client, const TFtpString& Directory,
                                      bool& Allowed);
    virtual void TriggerBuildDirectory(TFtpCtrlSocket& Client, TFtpString& Directory,
                                       bool Detailed);
    virtual void TriggerAlterDirectory(TFtpCtrlSocket& Client, TFtpString& Directory,
                                       bool Detailed);
    virtual void TriggerSendAnswer(TFtpCtrlSocket& Client, TFtpString& Answer);
    virtual void TriggerClientConnect(TFtpCtrlSocket& Client, int AError);
    virtual void TriggerClientDisconnect(TFtpCtrlSocket& Client, int AError);
    virtual void TriggerClientCommand(TFtpCtrlSocket& Client, TFtpString& Keyword,
                                      TFtpString& Params, TFtpString& Answer);
    virtual void TriggerStorSessionConnected(TFtpCtrlSocket& Client, net::Socket& Data, int AError);
    virtual void TriggerStorSessionClosed(TFtpCtrlSocket& Client, net::Socket& Data, int AError);
    virtual void TriggerValidatePut(TFtpCtrlSocket& Client, TFtpString& FilePath, bool& Allowed);
    virtual void TriggerValidateSize(TFtpCtrlSocket& Client, TFtpString& FilePath, bool& Allowed);
    virtual void TriggerValidateDele(TFtpCtrlSocket& Client, TFtpString& FilePath, bool& Allowed);
    virtual void TriggerValidateRmd(TFtpCtrlSocket& Client, TFtpString& FilePath, bool& Allowed);
    virtual void TriggerValidateRnFr(TFtpCtrlSocket& Client, TFtpString& FilePath, bool& Allowed);
    virtual void TriggerValidateRnTo(TFtpCtrlSocket& Client, TFtpString& FilePath, bool& Allowed);
    virtual void TriggerRetrSessionConnected(TFtpCtrlSocket& Client, net::Socket& Data, int AError);
    virtual void TriggerRetrSessionClosed(TFtpCtrlSocket& Client, net::Socket& Data, int AError);
    virtual void TriggerValidateGet(TFtpCtrlSocket& Client, TFtpString& FilePath, bool& Allowed);
    virtual void TriggerStorDataAvailable(TFtpCtrlSocket& Client, net::Socket& Data,
                                          const char* Buf, int Len, int AError);
    virtual void TriggerRetrDataSent(TFtpCtrlSocket& Client, net::Socket& Data, int AError);
    virtual void TriggerGetUniqueFileName(TFtpCtrlSocket& Client, TFtpString& FileName);
    virtual void TriggerBuildFilePath(TFtpCtrlSocket& Client, const TFtpString& Directory,
                                      const TFtpString& FileName, TFtpString& NewFileName);
    virtual void TriggerValidateMfmt(TFtpCtrlSocket& Client, TFtpString& FilePath, bool& Allowed);
    virtual void TriggerCalculateMd5(TFtpCtrlSocket& Client, TFtpString& FilePath,
                                     TFtpString& Md5Sum, bool& Allowed);
    virtual void TriggerMd5Calculated(TFtpCtrlSocket& Client, const TFtpString& FilePath,
                                      const TFtpString& Md5Sum);
    // Raises OnNameLeftOut for the session's first name left out of a listing.
    void ReportNameLeftOut(TFtpCtrlSocket& Client, const TFtpString& LocalPath);

    // --- command handlers, bound in the command table ---
    virtual void CommandUSER(TFtpCtrlSocket& Client, TFtpString& Keyword, TFtpString& Params,
                             TFtpString& Answer);
    virtual void CommandPASS(TFtpCtrlSocket& Client, TFtpString& Keyword, TFtpString& Params,
                             TFtpString& Answer);
    virtual void CommandQUIT(TFtpCtrlSocket& Client, TFtpString& Keyword, TFtpString& Params,
                             TFtpString& Answer);
    virtual void CommandNOOP(TFtpCtrlSocket& Client, TFtpString& Keyword, TFtpString& Params,
                             TFtpString& Answer);
    virtual void CommandLIST(TFtpCtrlSocket& Client, TFtpString& Keyword, TFtpString& Params,
                             TFtpString& Answer);
    virtual void CommandNLST(TFtpCtrlSocket& Client, TFtpString& Keyword, TFtpString& Params,
                             TFtpString& Answer);
    virtual void CommandDELE(TFtpCtrlSocket& Client, TFtpString& Keyword, TFtpString& Params,
                             TFtpString& Answer);
    virtual void CommandSIZE(TFtpCtrlSocket& Client, TFtpString& Keyword, TFtpString& Params,
                             TFtpString& Answer);
    virtual void CommandREST(TFtpCtrlSocket& Client, TFtpString& Keyword, TFtpString& Params,
                             TFtpString& Answer);
    virtual void CommandRNFR(TFtpCtrlSocket& Client, TFtpString& Keyword, TFtpString& Params,
                             TFtpString& Answer);
    virtual void CommandRNTO(TFtpCtrlSocket& Client, TFtpString& Keyword, TFtpString& Params,
                             TFtpString& Answer);
    virtual void CommandPORT(TFtpCtrlSocket& Client, TFtpString& Keyword, TFtpString& Params,
                             TFtpString& Answer);
    virtual void CommandSTOR(TFtpCtrlSocket& Client, TFtpString& Keyword, TFtpString& Params,
                             TFtpString& Answer);
    virtual void CommandRETR(TFtpCtrlSocket& Client, TFtpString& Keyword, TFtpString& Params,
                             TFtpString& Answer);
    virtual void CommandTYPE(TFtpCtrlSocket& Client, TFtpString& Keyword, TFtpString& Params,
                             TFtpString& Answer);
    virtual void CommandCWD(TFtpCtrlSocket& Client, TFtpString& Keyword, TFtpString& Params,
                            TFtpString& Answer);
    virtual void CommandChangeDir(TFtpCtrlSocket& Client, TFtpString& Keyword, TFtpString& Params,
                                  TFtpString& Answer);
    virtual void CommandMKD(TFtpCtrlSocket& Client, TFtpString& Keyword, TFtpString& Params,
                            TFtpString& Answer);
    virtual void CommandRMD(TFtpCtrlSocket& Client, TFtpString& Keyword, TFtpString& Params,
                            TFtpString& Answer);
    virtual void CommandCDUP(TFtpCtrlSocket& Client, TFtpString& Keyword, TFtpString& Params,
                             TFtpString& Answer);
    virtual void CommandXPWD(TFtpCtrlSocket& Client, TFtpString& Keyword, TFtpString& Params,
                             TFtpString& Answer);
    virtual void CommandPWD(TFtpCtrlSocket& Client, TFtpString& Keyword, TFtpString& Params,
                            TFtpString& Answer);
    virtual void CommandSYST(TFtpCtrlSocket& Client, TFtpString& Keyword, TFtpString& Params,
                             TFtpString& Answer);
    virtual void CommandABOR(TFtpCtrlSocket& Client, TFtpString& Keyword, TFtpString& Params,
                             TFtpString& Answer);
    virtual void CommandPASV(TFtpCtrlSocket& Client, TFtpString& Keyword, TFtpString& Params,
                             TFtpString& Answer);
    virtual void CommandAPPE(TFtpCtrlSocket& Client, TFtpString& Keyword, TFtpString& Params,
                             TFtpString& Answer);
    virtual void CommandSTRU(TFtpCtrlSocket& Client, TFtpString& Keyword, TFtpString& Params,
                             TFtpString& Answer);
    virtual void CommandMDTM(TFtpCtrlSocket& Client, TFtpString& Keyword, TFtpString& Params,
                             TFtpString& Answer);
    virtual void CommandMODE(TFtpCtrlSocket& Client, TFtpString& Keyword, TFtpString& Params,
                             TFtpString& Answer);
    virtual void CommandOVER(TFtpCtrlSocket& Client, TFtpString& Keyword, TFtpString& Params,
                             TFtpString& Answer);
    virtual void CommandSTOU(TFtpCtrlSocket& Client, TFtpString& Keyword, TFtpString& Params,
                             TFtpString& Answer);
    virtual void CommandFEAT(TFtpCtrlSocket& Client, TFtpString& Keyword, TFtpString& Params,
                             TFtpString& Answer);
    virtual void CommandMLST(TFtpCtrlSocket& Client, TFtpString& Keyword, TFtpString& Params,
                             TFtpString& Answer);
    virtual void CommandMLSD(TFtpCtrlSocket& Client, TFtpString& Keyword, TFtpString& Params,
                             TFtpString& Answer);
    virtual void CommandMD5(TFtpCtrlSocket& Client, TFtpString& Keyword, TFtpString& Params,
                            TFtpString& Answer);
    virtual void CommandOPTS(TFtpCtrlSocket& Client, TFtpString& Keyword, TFtpString& Params,
                             TFtpString& Answer);
    virtual void CommandEPSV(TFtpCtrlSocket& Client, TFtpString& Keyword, TFtpString& Params,
                             TFtpString& Answer);
    virtual void CommandEPRT(TFtpCtrlSocket& Client, TFtpString& Keyword, TFtpString& Params,
                             TFtpString& Answer);
    virtual void CommandSITE(TFtpCtrlSocket& Client, TFtpString& Keyword, TFtpString& Params,
                             TFtpString& Answer);

    // Login rule shared by the commands that need a login: false (and the 530 reply in
    // Answer) when the session is not logged in.
    static bool CheckLoggedIn(TFtpCtrlSocket& Client, TFtpString& Answer);

    // Listings: the routine LIST, NLST and MLSD share, and the clock their lines are dated by
    // (overridable, so a listing can be made for a fixed zone and year).
    void ListDirectory(TFtpCtrlSocket& Client, TFtpString& Params, TFtpString& Answer,
                       ListingKind Kind);
    virtual TListingClock ListingClock() const;
    TListingMemory& ListingMemory() { return *listingMemory_; }

    // The MD5 worker of a session, and its completion on this thread.
    void StartMd5Worker(TFtpCtrlSocket& Client, const TFtpString& Params,
                        const TFtpString& FilePath);
    virtual void ProcessingThreadFinished(TClientProcessingThread& Worker);

    // A finished upload's file goes to a commit worker, which puts it on stable storage; its
    // final reply (Reply, or the failure when the commit fails) is sent when the worker has
    // ended, and the session's next command lines wait for it. A session or server that ends
    // meanwhile does not stop the commit: its client had sent everything.
    void StartCommit(TFtpCtrlSocket& Client, std::unique_ptr<TTransferStream> Stream,
                     const TFtpString& Reply);
    virtual void CommitFinished(TUploadCommit& Commit);
    int CommitCount() const { return static_cast<int>(commits_.size()); }

protected:
    bool event(QEvent* e) override;

    // Deferred-message handlers.
    virtual void MsgCloseRequestHandler(TFtpCtrlSocket& Client);
    virtual void MsgClientClosedHandler(TFtpCtrlSocket& Client);
    virtual void MsgAbortTransferHandler(TFtpCtrlSocket& Client);
    virtual void MsgCloseDataHandler(TFtpCtrlSocket& Client);
    virtual void MsgStartSendHandler(TFtpCtrlSocket& Client);

    bool CheckLogOptions(net::TLogOption option) const;
    void DebugLog(const std::string& text) const;

    // Creates a session object; a derived server may return its own session class.
    virtual std::unique_ptr<TFtpCtrlSocket> CreateClient();
    virtual void ClientDataSent(TFtpCtrlSocket& Client, int error);
    virtual void DispatchCommand(TFtpCtrlSocket& Client, char* cmdBuf, int cmdLen);

    std::vector<std::unique_ptr<TFtpCtrlSocket>> ClientList;
    int ConnectionCounter = 0;
    std::vector<TFtpSrvCommandTableItem> CommandTable; // at most CommandTableSize entries

private:
    void AdmitClient(int error);
    void ListenerStateChanged(net::TSocketState oldState, net::TSocketState newState);
    void ClientSessionClosed(TFtpCtrlSocket& Client);
    // Frees a session; its unfinished transfer fails. An upload whose file is being put on
    // disk keeps it until that has ended, unless the server forces the end.
    void EndSession(TFtpCtrlSocket& Client, bool force);
    TFtpCtrlSocket* FindClient(const TFtpCtrlSocket* client, int clientNumber) const;
    // PASV and EPSV: the passive listener of the session's next transfer.
    void OpenPassive(TFtpCtrlSocket& Client, const char* keyword, TFtpString& Answer,
                     const std::function<TFtpString(int port)>& reply);
    bool CheckPassword(TFtpCtrlSocket& Client, TFtpString& Answer);
    int64_t LoginFailureDelay(int failures) const;
    // Records the attempt's outcome for its address; returns how long its answer waits.
    int64_t LoginAnswerDelayMs(const TFtpString& address, bool accepted);
    void DelayLoginAnswer(TFtpCtrlSocket& Client, TFtpString& Answer, int64_t delayMs);
    void ArmLoginTimeout(TFtpCtrlSocket& Client);
    void SweepLoginTimeouts();
    // One timer for every session still to log in (a timer per connection would pile up
    // under a storm of short connections); it runs only while such sessions exist.
    QTimer loginSweep_;

    // Refused logins of one peer address, each within a minute of the one before.
    struct TLoginFailures {
        int Count = 0;
        int64_t LastFailureMs = 0;
    };
    std::unordered_map<TFtpString, TLoginFailures> loginFailures_;
    // Shared with the listings that hold a part of it, which may outlive the server.
    std::shared_ptr<TListingMemory> listingMemory_ = std::make_shared<TListingMemory>();

    // Commits still running, and the threads they run on (kept for the next ones a while);
    // the server waits for them when it is destroyed.
    std::vector<std::unique_ptr<TUploadCommit>> commits_;
    QThreadPool commitPool_;

    net::Reactor reactor_; // declared first: every socket below lives inside it
    std::unique_ptr<net::Socket> ServerSocket;
    int pasvPortRangeStart_ = 0;
    std::vector<uint8_t> pasvPortInUse_; // PasvPortInUse
    TPassiveListenerPark listenerPark_;  // after reactor_: its listeners live inside it
    bool destroying_ = false;
};

} // namespace ftp
