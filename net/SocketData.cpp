// The data path of Socket: readiness notifications, receiving, buffered sending, shutdown.
#include "net/NativeSocket.h"
#include "net/Reactor.h"
#include "net/Socket.h"
#include "net/SocketQuirks.h"

#include <algorithm>

namespace net {

namespace {

// What an end of stream means: 0 for the peer's orderly close, else the reset that brought it.
// Only where a reset can read as an end (a send of nothing then finds it; a connection whose
// sending side we have shut answers that instead, and tells nothing).
int endOfStreamError(int fd) {
    if (!kQuirks.resetReadsAsEndOfStream)
        return 0;
    std::size_t sent = 0;
    const int err = native::send(fd, "", 0, sent);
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
    if (state_ == wsConnecting && kQuirks.failedConnectReportedAsClose) {
        onWritable(); // the connect's outcome
        return;
    }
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
            std::size_t waiting = 0;
            const int err = native::peek(fd_, waiting);
            if (err == 0 && waiting == 0) {
                closeWithError(endOfStreamError(fd_));
            } else if (err != 0 && err != WSAEWOULDBLOCK) {
                closeWithError(err);
            } else if (err == 0) {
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
        std::size_t waiting = 0;
        const int err = native::peek(fd_, waiting);
        if (err != 0) {
            if (err != WSAEWOULDBLOCK)
                closeWithError(err);
            return;
        }
    }
}

void Socket::onWritable() {
    if (state_ == wsConnecting) {
        int err = 0;
        if (const int e = native::pendingError(fd_, err); e != 0)
            err = e;
        SocketAddress peer;
        if (err == 0 && native::peerName(fd_, peer) == WSAENOTCONN) {
            if (native::readyNow(fd_, native::Writable | native::Failed) == 0)
                return; // still in progress
            // Made and lost again before it was looked at: the peer reset it.
            err = WSAECONNRESET;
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
        if (kQuirks.earlyConnectUnreported &&
            native::readyNow(fd_, native::Writable | native::Failed) != 0)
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
    // A peer's close that came while reading was paused has no notification left to bring
    // it, so it is looked for here (see resumeReading).
    if (kQuirks.closeNotifiedOnce && state_ == wsConnected && !readPaused_ && !receiveShut_ &&
        native::readyNow(fd_, native::Readable) != 0)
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
    std::size_t got = 0;
    lastError_ = native::receive(fd_, buf, std::min<std::size_t>(len, 0x7FFFFFFF), got);
    if (lastError_ == 0 && got > 0)
        return static_cast<int>(got);
    if (lastError_ == 0) {
        lastError_ = endOfStreamError(fd_);
        if (lastError_ == 0) {
            eofSeen_ = true;
            return 0;
        }
    }
    if (lastError_ != WSAEWOULDBLOCK)
        readError_ = lastError_;
    return -1;
}

void Socket::send(const void* data, std::size_t len) {
    if (state_ != wsConnected)
        throw ESocketException(socketErrorText(WSAENOTCONN));
    if (fileLeft_ > 0)
        throw ESocketException("Send: a file range is still being sent");
    const char* p = static_cast<const char*>(data);
    dataSentPending_ = true;
    setCorked(false); // what follows a file goes out as it comes
    if (allSent() && deferredError_ == 0) {
        while (len > 0) {
            std::size_t n = 0;
            const int err = native::send(fd_, p, len, n);
            if (err == WSAEWOULDBLOCK)
                break;
            if (err != 0) {
                // Reported on a later turn: the caller of send() must not see its socket
                // closed (or freed) under its feet.
                deferredError_ = err;
                lastError_ = deferredError_;
                reactor_.deferDataSent(this);
                return;
            }
            p += n;
            len -= n;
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

bool Socket::sendsFiles() {
    return native::sendsFiles();
}

void Socket::sendFile(int fileHandle, int64_t offset, std::size_t len) {
    if (state_ != wsConnected)
        throw ESocketException(socketErrorText(WSAENOTCONN));
    if (fileLeft_ > 0)
        throw ESocketException("Send: a file range is still being sent");
    if (!sendsFiles())
        throw ESocketException("Send: file ranges are not sent by this socket layer");
    if (len >= CorkedRangeBytes)
        setCorked(true);
    dataSentPending_ = true;
    fileFd_ = fileHandle;
    fileOffset_ = offset;
    fileLeft_ = len;
    fileHanded_ = 0;
    if (sendBuf_.size() == sendPos_ && deferredError_ == 0) {
        const int error = handFileRange();
        if (error != 0) {
            // Reported on a later turn, as send() does.
            fileLeft_ = 0;
            deferredError_ = error;
            lastError_ = error;
            reactor_.deferDataSent(this);
            return;
        }
        if (allSent()) {
            reactor_.deferDataSent(this);
            return;
        }
    }
    updateInterest();
}

// A long download goes out in full segments only. Without the cork, the stream spliced
// from the file also leaves in short segments, and the peer is woken for each: measured on
// loopback, a 1 GiB download cost 8-20 % more CPU, in this process and in the client.
// The end of stream (the send shutdown or close that ends a transfer) pushes out
// the last partial segment; a send() after the file uncorks first.
void Socket::setCorked(bool on) {
    if (corked_ == on || fd_ < 0)
        return;
    native::setOption(fd_, native::Option::Cork, on);
    corked_ = on;
}

// Hands the pending file range to the system as far as it takes it now. Returns 0, or the
// error that ends the connection.
int Socket::handFileRange() {
    while (fileLeft_ > 0) {
        std::size_t n = 0;
        const int err = native::sendFileRange(fd_, fileFd_, fileOffset_, fileLeft_, n);
        if (err == 0 && n > 0) {
            fileOffset_ += static_cast<int64_t>(n);
            fileHanded_ += static_cast<int64_t>(n);
            fileLeft_ -= n;
        } else if (err == 0) {
            fileLeft_ = 0; // the file ends before the range does
        } else if (err == WSAEWOULDBLOCK) {
            return 0;
        } else if (err == native::kFileNotSendable) {
            return copyFileRange(); // a file the system cannot send from
        } else {
            return err;
        }
    }
    return 0;
}

// The rest of the range through the send buffer, for files sendfile() refuses.
int Socket::copyFileRange() {
    const std::size_t start = sendBuf_.size() - sendPos_;
    sendBuf_.erase(0, sendPos_);
    sendPos_ = 0;
    sendBuf_.resize(start + fileLeft_);
    std::size_t got = 0;
    while (got < fileLeft_) {
        std::size_t n = 0;
        const int err = native::readFileAt(fileFd_, sendBuf_.data() + start + got, fileLeft_ - got,
                                           fileOffset_ + static_cast<int64_t>(got), n);
        if (err != 0) {
            sendBuf_.resize(start);
            return err;
        }
        if (n == 0)
            break;
        got += n;
    }
    sendBuf_.resize(start + got);
    fileHanded_ += static_cast<int64_t>(got);
    fileLeft_ = 0;
    return 0;
}

void Socket::flushSendBuffer() {
    for (;;) {
        while (sendPos_ < sendBuf_.size()) {
            std::size_t n = 0;
            const int err =
                native::send(fd_, sendBuf_.data() + sendPos_, sendBuf_.size() - sendPos_, n);
            if (err == WSAEWOULDBLOCK)
                break;
            if (err != 0) {
                closeWithError(err);
                return;
            }
            sendPos_ += n;
        }
        if (sendPos_ < sendBuf_.size()) {
            // Keep the buffer from growing without bound while the peer reads slowly.
            if (sendPos_ > (1u << 20) && sendPos_ * 2 > sendBuf_.size()) {
                sendBuf_.erase(0, sendPos_);
                sendPos_ = 0;
            }
            return;
        }
        if (fileLeft_ == 0)
            break;
        const int error = handFileRange();
        if (error != 0) {
            fileLeft_ = 0;
            closeWithError(error);
            return;
        }
        if (fileLeft_ > 0)
            return; // the rest when the socket is writable again
    }
    sendBuf_.clear();
    sendPos_ = 0;
    updateInterest();
    if (sendShutdown_) {
        sendShutdown_ = false;
        shutSendSide();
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
        // What is still queued can be read; the end of stream that follows is not the
        // peer's close, so it neither notifies nor closes (the owner closes when done).
        if (!kQuirks.receiveShutdownResets)
            native::shutdownReceive(fd_);
        receiveShut_ = true;
        updateInterest();
    }
    if (how == ShutdownSend || how == ShutdownBoth) {
        if (allSent())
            shutSendSide();
        else
            sendShutdown_ = true; // after the buffered bytes
    }
}

void Socket::pauseReading() {
    readPaused_ = true;
    updateInterest();
}

void Socket::resumeReading() {
    readPaused_ = false;
    updateInterest();
    if (kQuirks.closeNotifiedOnce && state_ == wsConnected && !receiveShut_)
        reactor_.deferDataSent(this); // looks for a close that came meanwhile
}

} // namespace net
