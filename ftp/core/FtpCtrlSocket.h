#pragma once
// TFtpCtrlSocket: one FTP control connection and everything the server remembers about its
// client between commands. It assembles command lines; the server dispatches them.

#include "ftp/core/FtpTypes.h"
#include "ftp/core/Transfer.h"
#include "ftp/core/TransferStream.h"
#include "net/DebugLogger.h"
#include "net/Socket.h"

#include <QCryptographicHash>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace ftp {

class TClientProcessingThread;
class TUploadCommit;

class TFtpCtrlSocket : public net::Socket {
public:
    explicit TFtpCtrlSocket(net::Reactor& reactor);
    ~TFtpCtrlSocket() override;

    // --- published properties ---
    TFtpCtrlState FtpState = ftpcInvalid;
    TFtpString Banner = "220-FTP Server ready";
    bool Busy = false;
    TFtpString UserName;
    TFtpString PassWord;
    int UserData = 0;
    net::TDebugLogger* DebugLogger = nullptr;     // set at admission, not owned
    net::TDebugLogger* DataDebugLogger = nullptr; // the data socket's logger
    int RcvSize() const { return rcvSize_; }
    void SetRcvSize(int value); // raises while a partial line is held

    // Raised once per assembled command line (zero-terminated in place for the call).
    std::function<void(TFtpCtrlSocket& sender, char* cmdBuf, int cmdLen)> OnCommand;

    // --- identity ---
    int ClientNumber = 0;
    // The client's address, kept after the connection closed: dotted IPv4 (also for an IPv4
    // client of a dual-stack listener) or IPv6 text. Every address rule compares PeerIp.
    TFtpString PeerAddress;
    net::IpAddress PeerIp;
    uint16_t PeerPort = 0;

    // --- reply bookkeeping ---
    bool CloseRequestPending = false;
    int64_t LoginDeadlineMs = 0; // steady clock; 0 once logged in or without a login timeout
    bool AnswerDelayed = false;
    TClientProcessingThread* ProcessingThread = nullptr;

    // --- paths (copies of the server's path options taken at admission) ---
    TFtpsOptions Options;
    TFtpString HomeDir = "C:\\TEMP\\";
    // The real location of the home (links resolved), taken at login; empty when unknown.
    std::string HomeRealPath;
    // No current directory or built path is longer than this (the longest path the POSIX
    // systems here take); a longer one is refused like any path the command cannot use.
    static constexpr std::size_t MaxPathLength = 4096;
    const TFtpString& Directory() const { return directory_; }
    // Assigning the current directory applies the directory rules; raises on refusal.
    void SetDirectory(const TFtpString& newPath);
    // Puts back a directory that the rules produced before (a refused change undone),
    // without running them again.
    void RestoreDirectory(const TFtpString& directory);
    TFtpString FileName;
    TFtpString FromFileName;
    TFtpString ToFileName;
    TFtpString FilePath;
    TFtpCmdType CommandKind = ftpcNone;
    // Names on the wire in UTF-8 (OPTS UTF8 ON) instead of the system's ANSI code page.
    bool Utf8Names = false;
    // A listing left out a name this session's encoding cannot carry, and the log said so.
    bool NamesLeftOutReported = false;

    // --- data connection ---
    std::unique_ptr<net::Socket> DataSocket;
    bool EpsvAll = false; // after EPSV ALL only EPSV opens data connections
    TFtpString DataAddr;
    TFtpString DataPort;
    bool PassiveMode = false;
    bool PassiveAccepted = false;  // DataSocket holds the client's passive connection
    bool PassiveDiscarded = false; // given up by a failed command: taken, drained, never used
    std::unique_ptr<net::Socket> PasvListener; // the passive listener, apart from DataSocket
    int PasvPort = 0;                          // port held from the passive range, 0 = none

    // --- the transfer ---
    TTransfer Transfer;
    int64_t RestartPos = 0; // REST's offset, taken by the next transfer command
    std::unique_ptr<TTransferStream> TransferStream; // file or listing being moved
    bool StreamOpened = false;
    bool DataSessionOpen = false;
    int64_t BytesTransferred = 0;
    bool Md5OnTheFly = false;
    std::unique_ptr<QCryptographicHash> Md5Context;
    // One transfer block, made on the first transfer and left uninitialised, so that a session
    // that only lists touches little of it.
    std::unique_ptr<char[]> BlockBuffer;
    std::size_t BlockBufferSize = 0;
    bool QuitPending = false;   // QUIT waits for the running transfer's final reply
    bool ControlClosed = false; // the control connection is gone; an upload still ends
    // An upload being put on disk (its worker, owned by the server): its final reply is
    // still to come, and replies made meanwhile wait behind it.
    TUploadCommit* Commit = nullptr;
    std::vector<TFtpString> HeldReplies;

    // Starts the dialogue: state ftpcWaitingUserCode, banner + CR LF sent.
    void BeginSession();
    // Queues text + CR LF on the control connection.
    void SendAnswer(const TFtpString& answer);
    // Hand-over of an accepted connection; captures the peer address (raises "GetPeerName").
    void SetHSocket(int handle);

    virtual void TriggerCommand(char* cmdBuf, int cmdLen);

    // Holds back further command lines (and reading) until ResumeCommands, so replies
    // stay in order while one is delayed.
    void PauseCommands();
    void ResumeCommands();
    bool CommandsPaused() const { return commandsPaused_; }
    // Called while a command line is dispatched: leaves that line in place and pauses, so
    // that ResumeCommands dispatches it again.
    void KeepCommandLine();

    // Replies the client has not read yet above this many bytes stop command reading until
    // they have gone out: a client that sends commands and never reads their replies cannot
    // make the server queue replies without end.
    static constexpr std::size_t MaxUnsentReplyBytes = 256 * 1024;
    bool RepliesBacklogged() const { return repliesBacklogged_; }

    // Bytes of a partial line currently held (RecvCount).
    int RecvCount() const { return recvCount_; }

protected:
    void TriggerDataAvailable(int error) override; // line assembly
    void TriggerSessionClosed(int error) override; // stops a checksum worker first
    void TriggerDataSent(int error) override;      // a reply backlog has drained

private:
    void DispatchHeldLines();
    bool HoldWhileBacklogged();

    std::vector<char> recvBuffer_;
    bool commandsPaused_ = false;
    bool keepLine_ = false;
    bool repliesBacklogged_ = false;
    int rcvSize_ = 0;
    int recvCount_ = 0;
    TFtpString directory_ = "C:\\TEMP\\";
};

} // namespace ftp
