#include "net/Socket.h"

#include "net/Reactor.h"
#include "net/SocketAddress.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace net {

namespace {

// Calls made with a handler or the peer able to interrupt them are simply repeated.
template <typename F> auto retryEintr(F f) {
    decltype(f()) r;
    do {
        r = f();
    } while (r < 0 && errno == EINTR);
    return r;
}

int lastSocketError() {
    return winsockCodeFromErrno(errno);
}

// Handlers run from a copy: a handler that deletes its socket destroys the member it was
// called through, and its captures must stay valid until it returns.
template <typename Handler, typename... Args> void callHandler(const Handler& h, Args... args) {
    if (!h)
        return;
    Handler copy = h;
    copy(args...);
}

bool makeNonBlockingCloexec(int fd) {
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0 || fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0)
        return false;
    int fdfl = fcntl(fd, F_GETFD);
    return fdfl >= 0 && fcntl(fd, F_SETFD, fdfl | FD_CLOEXEC) == 0;
}

int newTcpSocket() {
#ifdef SOCK_NONBLOCK
    return socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
#else
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd >= 0 && !makeNonBlockingCloexec(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
#endif
}

int openSpareDescriptor() {
    return open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void setIntOption(int fd, int level, int name, int value) {
    setsockopt(fd, level, name, &value, sizeof value);
}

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

} // namespace

Socket::Socket(Reactor& reactor) : reactor_(reactor) {}

Socket::~Socket() {
    *alive_ = false;
    reactor_.cancelDeferred(this);
    if (fd_ >= 0) {
        reactor_.remove(fd_);
        ::close(fd_);
    }
    if (spareFd_ >= 0)
        ::close(spareFd_);
}

// --- configuration ---

void Socket::ensureClosed(const char* what) const {
    if (state_ != wsClosed)
        throw ESocketException(std::string("Cannot change ") + what + " if not closed");
}

void Socket::setAddr(const std::string& addr) {
    ensureClosed("Addr");
    addr_ = addr;
}

void Socket::setPort(const std::string& port) {
    ensureClosed("Port");
    port_ = port;
}

void Socket::setProto(const std::string& proto) {
    ensureClosed("Proto");
    proto_ = proto;
}

void Socket::setLocalAddr(const std::string& addr) {
    ensureClosed("LocalAddr");
    localAddr_ = addr;
}

void Socket::setLocalPort(const std::string& port) {
    ensureClosed("LocalPort");
    localPort_ = port;
}

void Socket::setLingerOff() {
    lingerOff_ = true;
    if (fd_ >= 0) {
        linger l{};
        l.l_onoff = 0;
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
}

// --- state and interest ---

void Socket::setState(TSocketState s) {
    if (s == state_)
        return;
    TSocketState old = state_;
    state_ = s;
    callHandler(OnChangeState, old, s);
}

void Socket::updateInterest() {
    if (fd_ < 0)
        return;
    bool wantRead =
        (state_ == wsListening || state_ == wsConnected) && !readPaused_ && !receiveShut_;
    bool wantWrite = state_ == wsConnecting || (state_ == wsConnected && !allSent());
    reactor_.update(fd_, wantRead, wantWrite);
}

void Socket::resetConnectionState() {
    readPaused_ = false;
    readDuringNotification_ = false;
    inReadNotification_ = false;
    eofSeen_ = false;
    readError_ = 0;
    sendShutdown_ = false;
    receiveShut_ = false;
    dataSentPending_ = false;
    deferredError_ = 0;
    sendBuf_.clear();
    sendPos_ = 0;
}

void Socket::prepareConnection() {
#ifdef SO_NOSIGPIPE
    setIntOption(fd_, SOL_SOCKET, SO_NOSIGPIPE, 1);
#endif
    // A peer that vanished without a word is noticed after about two minutes of silence.
    setIntOption(fd_, SOL_SOCKET, SO_KEEPALIVE, 1);
#if defined(TCP_KEEPIDLE)
    setIntOption(fd_, IPPROTO_TCP, TCP_KEEPIDLE, 60);
#elif defined(TCP_KEEPALIVE)
    setIntOption(fd_, IPPROTO_TCP, TCP_KEEPALIVE, 60);
#endif
#ifdef TCP_KEEPINTVL
    setIntOption(fd_, IPPROTO_TCP, TCP_KEEPINTVL, 10);
#endif
#ifdef TCP_KEEPCNT
    setIntOption(fd_, IPPROTO_TCP, TCP_KEEPCNT, 6);
#endif
    if (lingerOff_)
        setLingerOff();
}

void Socket::openConnection(int fd, TSocketState state) {
    resetConnectionState();
    fd_ = fd;
    ++generation_;
    reactor_.add(fd_, this);
    auto alive = alive_;
    setState(state);
    if (*alive)
        updateInterest();
}

// --- listening ---

void Socket::listen() {
    if (state_ != wsClosed)
        throw ESocketException("Listen: Socket not closed");
    if (port_.empty())
        throw ESocketException("Listen: No Port Specified");
    if (proto_ != "tcp")
        throw ESocketException("Listen: Unsupported protocol '" + proto_ + "'");
    sockaddr_in sa = resolveIPv4(addr_.empty() ? "0.0.0.0" : addr_, port_, "Listen");

    int fd = newTcpSocket();
    if (fd < 0)
        throw ESocketException("Socket: " + socketErrorText(lastSocketError()));
    setIntOption(fd, SOL_SOCKET, SO_REUSEADDR, 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0) {
        int code = lastSocketError();
        ::close(fd);
        throw ESocketException("Bind: " + socketErrorText(code));
    }
    if (::listen(fd, 5) < 0) {
        int code = lastSocketError();
        ::close(fd);
        throw ESocketException("Listen: " + socketErrorText(code));
    }
    if (spareFd_ < 0)
        spareFd_ = openSpareDescriptor();
    openConnection(fd, wsListening);
}

int Socket::accept() {
    if (state_ != wsListening) {
        lastError_ = 10022;
        return -1;
    }
    auto acceptOne = [this] {
        return retryEintr([this] {
#ifdef SOCK_NONBLOCK
            return ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
#else
            int h = ::accept(fd_, nullptr, nullptr);
            if (h >= 0 && !makeNonBlockingCloexec(h)) {
                ::close(h);
                errno = EMFILE;
                return -1;
            }
            return h;
#endif
        });
    };
    readDuringNotification_ = true;
    if (readPaused_) {
        readPaused_ = false;
        updateInterest();
    }
    int h = acceptOne();
    if (h >= 0) {
        lastError_ = 0;
        return h;
    }
    int err = errno;
    if ((err == EMFILE || err == ENFILE) && spareFd_ >= 0) {
        // Out of descriptors: the pending connection would keep the listener readable for
        // ever. Free the spare, take the connection off the queue and drop it.
        ::close(spareFd_);
        int shed = acceptOne();
        if (shed >= 0)
            ::close(shed);
        spareFd_ = openSpareDescriptor();
    }
    lastError_ = winsockCodeFromErrno(err);
    return -1;
}

void Socket::setHandle(int handle) {
    if (state_ != wsClosed)
        throw ESocketException("Cannot change Handle if not closed");
    if (handle < 0)
        throw ESocketException("SetHandle: " + socketErrorText(10038));
    makeNonBlockingCloexec(handle);
    fd_ = handle;
    prepareConnection();
    fd_ = -1;
    openConnection(handle, wsConnected);
}

// --- connecting ---

void Socket::connect() {
    if (state_ != wsClosed)
        throw ESocketException("Connect: Socket not closed");
    if (port_.empty())
        throw ESocketException("Connect: No Port Specified");
    if (proto_ != "tcp")
        throw ESocketException("Connect: Unsupported protocol '" + proto_ + "'");
    sockaddr_in remote = resolveIPv4(addr_, port_, "Connect");
    bool bindLocal = (!localAddr_.empty() && localAddr_ != "0.0.0.0") ||
                     (!localPort_.empty() && localPort_ != "0");
    sockaddr_in local{};
    if (bindLocal)
        local = resolveIPv4(localAddr_.empty() ? "0.0.0.0" : localAddr_,
                            localPort_.empty() ? "0" : localPort_, "Connect");

    int fd = newTcpSocket();
    if (fd < 0)
        throw ESocketException("Socket: " + socketErrorText(lastSocketError()));
    if (bindLocal) {
        // Several data connections may leave from the same local port in a row.
        setIntOption(fd, SOL_SOCKET, SO_REUSEADDR, 1);
        int r = ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        int port = ntohs(local.sin_port);
        if (r < 0 && (errno == EACCES || errno == EPERM) && port != 0 && port < 1024) {
            // Without the privilege for a low port, any port of the same address will do.
            local.sin_port = 0;
            r = ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        }
        if (r < 0) {
            int code = lastSocketError();
            ::close(fd);
            throw ESocketException("Bind: " + socketErrorText(code));
        }
    }
    fd_ = fd;
    prepareConnection();
    fd_ = -1;
    // An interrupted connect goes on in the background, like one in progress.
    int r = ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote);
    int err = r < 0 ? errno : 0;
    auto alive = alive_;
    openConnection(fd, wsConnecting);
    if (!*alive || state_ != wsConnecting || fd_ != fd)
        return; // a state-change handler closed it already
    if (err != 0 && err != EINPROGRESS && err != EINTR) {
        // Failed at once: the outcome is still reported asynchronously, like any other.
        deferredError_ = winsockCodeFromErrno(err);
        reactor_.update(fd, false, false);
        reactor_.deferDataSent(this);
    }
}

void Socket::finishConnect(int error) {
    auto alive = alive_;
    unsigned gen = generation_;
    if (error == 0) {
        setState(wsConnected);
        if (!*alive || gen != generation_)
            return;
        updateInterest();
        TriggerSessionConnected(0);
        return;
    }
    lastError_ = error;
    TriggerSessionConnected(error);
    if (*alive && gen == generation_ && fd_ >= 0)
        closeWithError(error);
}

// --- notifications from the reactor ---

// An exception that escapes a handler ends at the layer: the socket is aborted (closed,
// raising its close events), and exceptions from those handlers are dropped. The control flow
// of a handler that throws thus ends like Winsock components without a background-exception
// handler end it.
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
        inReadNotification_ = true;
        TriggerDataAvailable(0);
        if (!*alive || gen != generation_)
            return;
        inReadNotification_ = false;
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
            sockaddr_in peer{};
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
    const char* p = static_cast<const char*>(data);
    dataSentPending_ = true;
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

void Socket::flushSendBuffer() {
    while (!allSent()) {
        ssize_t n = retryEintr([&] {
            return ::send(fd_, sendBuf_.data() + sendPos_, sendBuf_.size() - sendPos_, kSendFlags);
        });
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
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

// --- closing ---

void Socket::close() {
    closeWithError(0);
}

void Socket::closeWithError(int error) {
    if (fd_ < 0)
        return;
    reactor_.remove(fd_);
    reactor_.cancelDeferred(this);
    ::close(fd_);
    fd_ = -1;
    if (spareFd_ >= 0) {
        ::close(spareFd_);
        spareFd_ = -1;
    }
    resetConnectionState();
    ++generation_;
    auto alive = alive_;
    setState(wsClosed);
    if (*alive)
        TriggerSessionClosed(error);
}

void Socket::pauseReading() {
    readPaused_ = true;
    updateInterest();
}

void Socket::resumeReading() {
    readPaused_ = false;
    updateInterest();
}

// --- addresses ---

std::string Socket::peerAddr() const {
    uint32_t a = peerAddrNetOrder();
    return a == 0 ? std::string() : ipv4ToString(a);
}

uint32_t Socket::peerAddrNetOrder() const {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (fd_ < 0 || getpeername(fd_, reinterpret_cast<sockaddr*>(&sa), &len) < 0)
        return 0;
    return sa.sin_addr.s_addr;
}

void Socket::getPeerName(std::string& addr, uint32_t& addrNetOrder, uint16_t& port) const {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (fd_ < 0) {
        lastError_ = WSAENOTCONN;
        throw ESocketException("GetPeerName: " + socketErrorText(lastError_));
    }
    if (getpeername(fd_, reinterpret_cast<sockaddr*>(&sa), &len) < 0) {
        lastError_ = lastSocketError();
        throw ESocketException("GetPeerName: " + socketErrorText(lastError_));
    }
    addrNetOrder = sa.sin_addr.s_addr;
    addr = ipv4ToString(addrNetOrder);
    port = ntohs(sa.sin_port);
}

std::string Socket::localAddr() const {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) < 0)
        return std::string();
    return ipv4ToString(sa.sin_addr.s_addr);
}

int Socket::localPort() const {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) < 0)
        return -1;
    return ntohs(sa.sin_port);
}

// --- default triggers ---

void Socket::TriggerSessionAvailable(int error) {
    callHandler(OnSessionAvailable, error);
}

void Socket::TriggerSessionConnected(int error) {
    callHandler(OnSessionConnected, error);
}

void Socket::TriggerSessionClosed(int error) {
    callHandler(OnSessionClosed, error);
}

void Socket::TriggerDataAvailable(int error) {
    callHandler(OnDataAvailable, error);
}

void Socket::TriggerDataSent(int error) {
    callHandler(OnDataSent, error);
}

} // namespace net
