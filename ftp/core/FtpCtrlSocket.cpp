#include "ftp/core/FtpCtrlSocket.h"

#include "ftp/core/ClientProcessingThread.h"

#include <algorithm>
#include <cstring>

namespace ftp {

namespace {
constexpr int DefaultRcvSize = 2048;
const char OverLine[] = "OVER\r\n";
} // namespace

TFtpCtrlSocket::TFtpCtrlSocket(net::Reactor& reactor)
    : net::Socket(reactor), DataSocket(std::make_unique<net::Socket>(reactor)) {
    DataSocket->setName("DataSocket");
    SetRcvSize(DefaultRcvSize);
    // A reply that follows another before the client has acknowledged it (the final reply of
    // a transfer after its 150) must not wait for the client's delayed acknowledgement.
    setNoDelay();
    // Clients send ABOR as urgent data; taken out of the stream, its line would never end.
    setUrgentInline();
}

TFtpCtrlSocket::~TFtpCtrlSocket() {
    if (ProcessingThread != nullptr)
        ProcessingThread->Terminate();
    // The data socket goes first; the base then closes the control connection silently.
    DataSocket.reset();
}

void TFtpCtrlSocket::SetRcvSize(int value) {
    if (recvCount_ != 0)
        throw EFtpCtrlSocketException("Data in buffer, can't change size");
    if (rcvSize_ < 0)
        rcvSize_ = 0;
    if (value == rcvSize_)
        return;
    rcvSize_ = value;
    // Line assembly writes the line "OVER" CR LF and its zero byte over a full buffer, so the
    // buffer never holds fewer bytes than that, however small RcvSize is.
    const auto size = static_cast<std::size_t>(value > 0 ? value : 0);
    recvBuffer_.assign(std::max(size, sizeof OverLine), '\0');
}

void TFtpCtrlSocket::SetHSocket(int handle) {
    setHandle(handle);
    std::string addr;
    net::IpAddress ip;
    uint16_t port = 0;
    getPeerName(addr, ip, port); // raises naming GetPeerName
    PeerAddress = addr;
    PeerIp = ip;
    PeerPort = port;
}

void TFtpCtrlSocket::BeginSession() {
    FtpState = ftpcWaitingUserCode;
    send(Banner + "\r\n");
}

void TFtpCtrlSocket::SendAnswer(const TFtpString& answer) {
    send(answer + "\r\n");
}

void TFtpCtrlSocket::TriggerCommand(char* cmdBuf, int cmdLen) {
    if (OnCommand)
        OnCommand(*this, cmdBuf, cmdLen);
}

void TFtpCtrlSocket::TriggerSessionClosed(int error) {
    if (ProcessingThread != nullptr)
        ProcessingThread->Terminate();
    net::Socket::TriggerSessionClosed(error);
}

void TFtpCtrlSocket::TriggerDataSent(int error) {
    net::Socket::TriggerDataSent(error);
    if (!repliesBacklogged_ || !allSent())
        return;
    repliesBacklogged_ = false;
    if (commandsPaused_)
        return;
    resumeReading();
    DispatchHeldLines();
}

// True (and reading paused until the replies have drained) while the unsent replies are
// above the bound.
bool TFtpCtrlSocket::HoldWhileBacklogged() {
    if (!repliesBacklogged_ && bufferedBytes() <= MaxUnsentReplyBytes)
        return false;
    repliesBacklogged_ = true;
    pauseReading();
    return true;
}

void TFtpCtrlSocket::PauseCommands() {
    commandsPaused_ = true;
    pauseReading();
}

void TFtpCtrlSocket::KeepCommandLine() {
    keepLine_ = true;
    PauseCommands();
}

void TFtpCtrlSocket::ResumeCommands() {
    if (!commandsPaused_)
        return;
    commandsPaused_ = false;
    if (repliesBacklogged_)
        return; // reading resumes once the replies have drained
    resumeReading();
    DispatchHeldLines(); // lines that arrived together with the one that paused
}

// Receives into the buffer, which holds at most RcvSize - 1 data bytes followed by a zero
// byte, and dispatches the complete lines it holds.
void TFtpCtrlSocket::TriggerDataAvailable(int) {
    if (rcvSize_ < 2 || commandsPaused_ || HoldWhileBacklogged())
        return;
    char* buf = recvBuffer_.data();
    const int room = rcvSize_ - recvCount_ - 1;
    if (room <= 0)
        return;
    const int n = receive(buf + recvCount_, static_cast<std::size_t>(room));
    if (n <= 0)
        return;
    recvCount_ += n;
    buf[recvCount_] = '\0';
    DispatchHeldLines();
}

// A buffer that fills without a line end becomes the line "OVER".
void TFtpCtrlSocket::DispatchHeldLines() {
    char* buf = recvBuffer_.data();
    while (!commandsPaused_ && recvCount_ > 0) {
        if (HoldWhileBacklogged())
            return;
        char* lf = static_cast<char*>(std::memchr(buf, '\n', static_cast<std::size_t>(recvCount_)));
        if (lf == nullptr) {
            if (recvCount_ < rcvSize_ - 1)
                return;                                  // wait for the rest of the line
            std::memcpy(buf, OverLine, sizeof OverLine); // includes the zero byte
            recvCount_ = static_cast<int>(sizeof OverLine) - 1;
            lf = buf + recvCount_ - 1;
        }
        int lineLen = static_cast<int>(lf - buf);
        if (lineLen > 0 && buf[lineLen - 1] == '\r')
            --lineLen;
        const char saved = buf[lineLen];
        buf[lineLen] = '\0'; // the line is handed over in place, zero-terminated
        keepLine_ = false;
        TriggerCommand(buf, lineLen);
        buf[lineLen] = saved;
        if (keepLine_) {
            keepLine_ = false;
            return;
        }

        const int consumed = static_cast<int>(lf - buf) + 1;
        if (consumed >= recvCount_) {
            recvCount_ = 0;
            buf[0] = '\0';
            return;
        }
        std::memmove(buf, buf + consumed, static_cast<std::size_t>(recvCount_ - consumed) + 1);
        recvCount_ -= consumed;
    }
}

} // namespace ftp
