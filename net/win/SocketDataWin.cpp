// The data path of Socket on Winsock: readiness notifications, receiving, buffered sending,
// shutdown. Same behaviour as the POSIX SocketData.cpp.
#include "net/Reactor.h"
#include "net/Socket.h"
#include "net/win/SocketSysWin.h"

namespace net {

using sys::lastSocketError;
using sys::toSocket;

namespace {

// Receive-side peek (the socket never blocks): >0 data waits, 0 end of stream, -1 with the
// Winsock error set.
int peekOne(int fd) {
    char c;
    return ::recv(toSocket(fd), &c, 1, MSG_PEEK);
}

// Data, an end of stream or an error waits (select with no time to wait).
bool readableNow(int fd) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(toSocket(fd), &set);
    timeval zero{0, 0};
    return select(0, &set, nullptr, nullptr, &zero) == 1;
}

// The outcome of a connect is known: the socket is writable (connected) or shows an error.
bool connectSettled(int fd) {
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(toSocket(fd), &writable);
    FD_SET(toSocket(fd), &failed);
    timeval zero{0, 0};
    return select(0, nullptr, &writable, &failed, &zero) > 0;
}

bool wouldBlock() {
    return WSAGetLastError() == WSAEWOULDBLOCK;
}

// What an end of stream means: 0 for the peer's orderly close, else the reset that brought it.
// Wine reports a reset connection as an orderly end, and keeps the reset for the next send:
// a send of nothing finds it without sending anything (a connection whose sending side we
// have shut answers that instead, and tells nothing).
int endOfStreamError(int fd) {
    if (::send(toSocket(fd), "", 0, 0) == 0)
        return 0;
    const int err = WSAGetLastError();
    return err == WSAECONNRESET || err == WSAECONNABORTED ? err : 0;
}

} // namespace

// --- notifications from the reactor ---

// An exception that escapes a handler stops here: the socket is aborted (closed, raising its
// close events), and exceptions thrown by those handlers are dropped. Nothing escapes into
// Qt's event loop.
template <typename F> void Socket::guarded(F f) {
    auto alive = alive_;
    try {
        f();
    } catch (...) {
        if (!*alive)
            return;
        try {
            closeWithError(0);
        } catch (...) {
        }
    }
}

void Socket::handleReadable() {
    guarded([this] { onReadable(); });
}

void Socket::handleWritable() {
    guarded([this] { onWritable(); });
}

void Socket::handleError() {
    guarded([this] {
        if (state_ == wsConnecting || (state_ == wsConnected && !allSent() && readPaused_))
            onWritable();
        else
            onReadable();
    });
}

void Socket::handleDeferredDataSent() {
    guarded([this] { onDeferred(); });
}

void Socket::onReadable() {
    if (state_ == wsListening) {
        // Like Winsock, the next notification waits for an accept(): a pending connection
        // that nobody takes must not keep the loop busy.
        auto alive = alive_;
        unsigned gen = generation_;
        readDuringNotification_ = false;
        TriggerSessionAvailable(0);
        if (*alive && gen == generation_ && !readDuringNotification_) {
            readPaused_ = true;
            updateInterest();
        }
        return;
    }
    if (state_ == wsConnecting) {
        onWritable(); // the connect's outcome
        return;
    }
    if (state_ == wsConnected && !readPaused_)
        deliverReadNotifications();
}

void Socket::deliverReadNotifications() {
    auto alive = alive_;
    unsigned gen = generation_;
    // Without wsoNoReceiveLoop the handler is called again while it consumes data and more is
    // waiting; the bound keeps one connection from holding the loop.
    const int maxCalls = noReceiveLoop_ ? 1 : 16;
    for (int call = 0; call < maxCalls; ++call) {
        readDuringNotification_ = false;
        eofSeen_ = false;
        readError_ = 0;
        TriggerDataAvailable(0);
        if (!*alive || gen != generation_)
            return;
        if (state_ != wsConnected)
            return;
        if (eofSeen_ && !receiveShut_) {
            closeWithError(0);
            return;
        }
        if (readError_ != 0) {
            closeWithError(readError_);
            return;
        }
        if (receiveShut_)
            return; // the end of stream that follows is our own doing
        if (!readDuringNotification_) {
            // Nobody read: find out what is waiting, so a level-triggered readiness that no
            // one serves does not spin.
            int r = peekOne(fd_);
            if (r == 0) {
                closeWithError(endOfStreamError(fd_));
            } else if (r < 0 && !wouldBlock()) {
                closeWithError(lastSocketError());
            } else if (r > 0) {
                // Re-enabled by the next receive() or resumeReading(), as Winsock does.
                readPaused_ = true;
                updateInterest();
            }
            return;
        }
        if (readPaused_ || call + 1 == maxCalls)
            return;
        // The peek also collects a pending error (and clears it in the kernel), so an
        // error found here must be acted on now.
        int r = peekOne(fd_);
        if (r < 0) {
            if (!wouldBlock())
                closeWithError(lastSocketError());
            return;
        }
    }
}

void Socket::onWritable() {
    if (state_ == wsConnecting) {
        int err = 0;
        int len = sizeof err;
        if (getsockopt(toSocket(fd_), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) ==
            SOCKET_ERROR)
            err = WSAGetLastError();
        if (err == 0) {
            sockaddr_storage peer{};
            int plen = sizeof peer;
            if (getpeername(toSocket(fd_), reinterpret_cast<sockaddr*>(&peer), &plen) ==
                    SOCKET_ERROR &&
                WSAGetLastError() == WSAENOTCONN) {
                if (!connectSettled(fd_))
                    return; // still in progress
                // Made and lost again before it was looked at: the peer reset it.
                err = WSAECONNRESET;
            }
        }
        finishConnect(err);
        return;
    }
    if (state_ == wsConnected)
        flushSendBuffer();
}

void Socket::onDeferred() {
    if (deferredError_ != 0) {
        int err = deferredError_;
        deferredError_ = 0;
        if (state_ == wsConnecting)
            finishConnect(err);
        else if (state_ == wsConnected)
            closeWithError(err);
        return;
    }
    if (state_ == wsConnecting) {
        if (connectSettled(fd_))
            onWritable();
        return;
    }
    auto alive = alive_;
    unsigned gen = generation_;
    if (state_ == wsConnected && dataSentPending_ && allSent()) {
        dataSentPending_ = false;
        TriggerDataSent(0);
        if (!*alive || gen != generation_)
            return;
    }
    // Winsock reports a peer's close once; one that came while reading was paused has no
    // notification left to bring it, so it is looked for here (see resumeReading).
    if (state_ == wsConnected && !readPaused_ && !receiveShut_ && readableNow(fd_))
        deliverReadNotifications();
}

// --- data ---

int Socket::receive(void* buf, std::size_t len) {
    if (fd_ < 0 || state_ != wsConnected) {
        lastError_ = WSAENOTCONN;
        return -1;
    }
    if (len == 0) {
        // Not a read: it neither reports an end of stream nor re-arms the notification, so a
        // reader whose buffer is full cannot keep the loop spinning.
        lastError_ = 0;
        return 0;
    }
    readDuringNotification_ = true;
    if (readPaused_) {
        readPaused_ = false;
        updateInterest();
    }
    // One call takes at most 2 GiB; the caller asks again for the rest.
    const int chunk = len > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(len);
    int n = ::recv(toSocket(fd_), static_cast<char*>(buf), chunk, 0);
    if (n > 0)
        return n;
    if (n == 0) {
        lastError_ = endOfStreamError(fd_);
        if (lastError_ != 0) {
            readError_ = lastError_;
            return -1;
        }
        eofSeen_ = true;
        return 0;
    }
    lastError_ = lastSocketError();
    if (lastError_ != WSAEWOULDBLOCK)
        readError_ = lastError_;
    return -1;
}

void Socket::send(const void* data, std::size_t len) {
    if (state_ != wsConnected)
        throw ESocketException(socketErrorText(WSAENOTCONN));
    const char* p = static_cast<const char*>(data);
    dataSentPending_ = true;
    if (allSent() && deferredError_ == 0) {
        while (len > 0) {
            const int chunk = len > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(len);
            int n = ::send(toSocket(fd_), p, chunk, 0);
            if (n < 0) {
                if (wouldBlock())
                    break;
                // Reported on a later turn: the caller of send() must not see its socket
                // closed (or freed) under its feet.
                deferredError_ = lastSocketError();
                lastError_ = deferredError_;
                reactor_.deferDataSent(this);
                return;
            }
            p += n;
            len -= static_cast<std::size_t>(n);
        }
        if (len == 0) {
            reactor_.deferDataSent(this);
            return;
        }
        sendBuf_.clear();
        sendPos_ = 0;
    }
    sendBuf_.append(p, len);
    updateInterest();
}

// Downloads read and send() here: a file's bytes go through the send buffer.
bool Socket::sendsFiles() {
    return false;
}

void Socket::sendFile(int, int64_t, std::size_t) {
    throw ESocketException("Send: file ranges are not sent by this socket layer");
}

void Socket::flushSendBuffer() {
    while (!allSent()) {
        const std::size_t left = sendBuf_.size() - sendPos_;
        const int chunk = left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left);
        int n = ::send(toSocket(fd_), sendBuf_.data() + sendPos_, chunk, 0);
        if (n < 0) {
            if (wouldBlock())
                break;
            closeWithError(lastSocketError());
            return;
        }
        sendPos_ += static_cast<std::size_t>(n);
    }
    if (!allSent()) {
        // Keep the buffer from growing without bound while the peer reads slowly.
        if (sendPos_ > (1u << 20) && sendPos_ * 2 > sendBuf_.size()) {
            sendBuf_.erase(0, sendPos_);
            sendPos_ = 0;
        }
        return;
    }
    sendBuf_.clear();
    sendPos_ = 0;
    updateInterest();
    if (sendShutdown_) {
        sendShutdown_ = false;
        if (::shutdown(toSocket(fd_), SD_SEND) == 0)
            noteSendSideShut();
    }
    if (dataSentPending_) {
        dataSentPending_ = false;
        TriggerDataSent(0);
    }
}

void Socket::shutdown(ShutdownHow how) {
    if (fd_ < 0 || state_ != wsConnected)
        return;
    if (how == ShutdownReceive || how == ShutdownBoth) {
        // What is still queued can be read; nothing more notifies or closes (the owner
        // closes when done). No SD_RECEIVE: Windows would answer data that arrives later
        // with a reset, and the reply still being sent would be lost.

        receiveShut_ = true;
        updateInterest();
    }
    if (how == ShutdownSend || how == ShutdownBoth) {
        if (!allSent())
            sendShutdown_ = true; // after the buffered bytes
        else if (::shutdown(toSocket(fd_), SD_SEND) == 0)
            noteSendSideShut();
    }
}

void Socket::pauseReading() {
    readPaused_ = true;
    updateInterest();
}

void Socket::resumeReading() {
    readPaused_ = false;
    updateInterest();
    if (state_ == wsConnected && !receiveShut_)
        reactor_.deferDataSent(this); // looks for a close that came meanwhile
}

} // namespace net
