// The data path of Socket: readiness notifications, receiving, buffered sending, shutdown.
#include "net/Reactor.h"
#include "net/Socket.h"
#include "net/SocketSys.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

namespace net {

using sys::lastSocketError;
using sys::retryEintr;

namespace {

// Receive-side peek that never blocks: >0 data waits, 0 end of stream, -1 errno set.
ssize_t peekOne(int fd) {
    char c;
    return retryEintr([&] { return ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT); });
}

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

// sendfile() has no MSG_NOSIGNAL: a peer gone away must be an error code, not SIGPIPE's
// default of ending the process. A disposition the program chose itself stays.
void keepPeerResetsFromKilling() {
    static const bool done = [] {
        struct sigaction current {};
        if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
            std::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)done;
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
            ssize_t r = peekOne(fd_);
            if (r == 0) {
                closeWithError(0);
            } else if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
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
        ssize_t r = peekOne(fd_);
        if (r < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                closeWithError(lastSocketError());
            return;
        }
    }
}

void Socket::onWritable() {
    if (state_ == wsConnecting) {
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) < 0)
            err = errno;
        if (err == 0) {
            sockaddr_storage peer{};
            socklen_t plen = sizeof peer;
            if (getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &plen) < 0 &&
                errno == ENOTCONN)
                return; // still in progress
        }
        finishConnect(winsockCodeFromErrno(err));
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
    if (state_ == wsConnected && dataSentPending_ && allSent()) {
        dataSentPending_ = false;
        TriggerDataSent(0);
    }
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
    ssize_t n = retryEintr([&] { return ::recv(fd_, buf, len, 0); });
    if (n > 0)
        return static_cast<int>(n);
    if (n == 0) {
        eofSeen_ = true;
        lastError_ = 0;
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
    if (fileLeft_ > 0)
        throw ESocketException("Send: a file range is still being sent");
    const char* p = static_cast<const char*>(data);
    dataSentPending_ = true;
    setCorked(false); // what follows a file goes out as it comes
    if (allSent() && deferredError_ == 0) {
        while (len > 0) {
            ssize_t n = retryEintr([&] { return ::send(fd_, p, len, kSendFlags); });
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK)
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

bool Socket::sendsFiles() {
    return true;
}

void Socket::sendFile(int fileHandle, int64_t offset, std::size_t len) {
    if (state_ != wsConnected)
        throw ESocketException(socketErrorText(WSAENOTCONN));
    if (fileLeft_ > 0)
        throw ESocketException("Send: a file range is still being sent");
    keepPeerResetsFromKilling();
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
#ifdef TCP_CORK
    if (corked_ == on || fd_ < 0)
        return;
    const int value = on ? 1 : 0;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_CORK, &value, sizeof value);
    corked_ = on;
#else
    (void)on;
#endif
}

// Hands the pending file range to the system as far as it takes it now. Returns 0, or the
// error that ends the connection.
int Socket::handFileRange() {
    while (fileLeft_ > 0) {
        off_t at = static_cast<off_t>(fileOffset_);
        const std::size_t chunk = std::min<std::size_t>(fileLeft_, std::size_t{1} << 30);
        const ssize_t n = retryEintr([&] { return ::sendfile(fd_, fileFd_, &at, chunk); });
        if (n > 0) {
            fileOffset_ += n;
            fileHanded_ += n;
            fileLeft_ -= static_cast<std::size_t>(n);
        } else if (n == 0) {
            fileLeft_ = 0; // the file ends before the range does
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return 0;
        } else if (errno == EINVAL || errno == ENOSYS) {
            return copyFileRange(); // a file the system cannot send from
        } else {
            return lastSocketError();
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
        const ssize_t n = retryEintr([&] {
            return ::pread(fileFd_, sendBuf_.data() + start + got, fileLeft_ - got,
                           static_cast<off_t>(fileOffset_ + static_cast<int64_t>(got)));
        });
        if (n < 0) {
            sendBuf_.resize(start);
            return winsockCodeFromErrno(errno);
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    sendBuf_.resize(start + got);
    fileHanded_ += static_cast<int64_t>(got);
    fileLeft_ = 0;
    return 0;
}

void Socket::flushSendBuffer() {
    for (;;) {
        while (sendPos_ < sendBuf_.size()) {
            ssize_t n = retryEintr([&] {
                return ::send(fd_, sendBuf_.data() + sendPos_, sendBuf_.size() - sendPos_,
                              kSendFlags);
            });
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    break;
                closeWithError(lastSocketError());
                return;
            }
            sendPos_ += static_cast<std::size_t>(n);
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
        ::shutdown(fd_, SHUT_WR);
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
        ::shutdown(fd_, SHUT_RD);
        receiveShut_ = true;
        updateInterest();
    }
    if (how == ShutdownSend || how == ShutdownBoth) {
        if (allSent())
            ::shutdown(fd_, SHUT_WR);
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
}

} // namespace net
