#include "net/Socket.h"

#include "net/Reactor.h"
#include "net/SocketAddress.h"
#include "net/SocketSys.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/sockios.h>
#endif

namespace net {

using sys::callHandler;
using sys::lastSocketError;
using sys::retryEintr;

namespace {

// Flags already set (a socket made or accepted with them) are left as they are.
bool makeNonBlockingCloexec(int fd) {
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0 || ((fl & O_NONBLOCK) == 0 && fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0))
        return false;
    int fdfl = fcntl(fd, F_GETFD);
    return fdfl >= 0 && ((fdfl & FD_CLOEXEC) != 0 || fcntl(fd, F_SETFD, fdfl | FD_CLOEXEC) == 0);
}

int newTcpSocket(int family) {
#ifdef SOCK_NONBLOCK
    return socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
#else
    int fd = socket(family, SOCK_STREAM, 0);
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

// The step of opening a listener that failed, and its error.
struct ListenFailure {
    const char* step = "";
    int code = 0;
};

// A socket bound to the target and listening with the given backlog; -1 and the failure when
// a step fails.
int openListener(const ListenAddress& target, int backlog, ListenFailure& failure) {
    const int fd = newTcpSocket(target.address.family());
    if (fd < 0) {
        failure = {"Socket", lastSocketError()};
        return -1;
    }
    setIntOption(fd, SOL_SOCKET, SO_REUSEADDR, 1);
    const int v6only = target.dualStack ? 0 : 1;
    if (target.address.family() == AF_INET6 &&
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only) < 0) {
        failure = {"Socket", lastSocketError()};
        ::close(fd);
        return -1;
    }
    if (::bind(fd, target.address.get(), target.address.length) < 0) {
        failure = {"Bind", lastSocketError()};
        ::close(fd);
        return -1;
    }
    if (::listen(fd, backlog) < 0) {
        failure = {"Listen", lastSocketError()};
        ::close(fd);
        return -1;
    }
    return fd;
}

bool isWildcardText(const std::string& addr) {
    return addr.empty() || addr == "0.0.0.0" || addr == "::" || addr == "any";
}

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

void Socket::setNoDelay() {
    noDelay_ = true;
    if (fd_ >= 0)
        setIntOption(fd_, IPPROTO_TCP, TCP_NODELAY, 1);
}

void Socket::setUrgentInline() {
    urgentInline_ = true;
    if (fd_ >= 0)
        setIntOption(fd_, SOL_SOCKET, SO_OOBINLINE, 1);
}

int64_t Socket::unacknowledgedBytes() const {
#ifdef SIOCOUTQ
    int pending = 0;
    if (fd_ >= 0 && ioctl(fd_, SIOCOUTQ, &pending) == 0)
        return pending;
#endif
    return 0;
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
    eofSeen_ = false;
    readError_ = 0;
    sendShutdown_ = false;
    receiveShut_ = false;
    dataSentPending_ = false;
    deferredError_ = 0;
    sendBuf_.clear();
    sendPos_ = 0;
    fileFd_ = -1;
    fileLeft_ = 0;
    corked_ = false;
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
    if (noDelay_)
        setNoDelay();
    if (urgentInline_)
        setUrgentInline();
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

// Windows refuses a connection its full backlog of 5 cannot hold, and the client can try
// again. Linux instead drops the handshake's last packet, and with SYN cookies nobody
// resends it: the client believes it is connected and waits for a greeting forever. So a
// burst of clients (a few consoles and laptops reconnecting after a network blip) must fit
// into the queue; the system caps this at its own limit (net.core.somaxconn).
constexpr int kListenBacklog = SOMAXCONN;

void Socket::listen() {
    if (state_ != wsClosed)
        throw ESocketException("Listen: Socket not closed");
    if (port_.empty())
        throw ESocketException("Listen: No Port Specified");
    if (proto_ != "tcp")
        throw ESocketException("Listen: Unsupported protocol '" + proto_ + "'");
    ListenAddress target = resolveListenAddress(addr_, port_, "Listen");
    ListenFailure failure;
    int fd = openListener(target, kListenBacklog, failure);
    if (fd < 0 && target.dualStack && lacksIPv6(failure.code)) {
        // A system without IPv6: every address is every IPv4 address.
        target = resolveListenAddress("0.0.0.0", port_, "Listen");
        fd = openListener(target, kListenBacklog, failure);
    }
    if (fd < 0)
        throw ESocketException(std::string(failure.step) + ": " + socketErrorText(failure.code));
    if (spareFd_ < 0)
        spareFd_ = openSpareDescriptor();
    openConnection(fd, wsListening);
}

int Socket::accept(IpAddress* peerAddr) {
    if (state_ != wsListening) {
        lastError_ = 10022;
        return -1;
    }
    sockaddr_storage peer{};
    auto acceptOne = [this, &peer] {
        return retryEintr([this, &peer] {
            socklen_t len = sizeof peer;
            auto* addr = reinterpret_cast<sockaddr*>(&peer);
#ifdef SOCK_NONBLOCK
            return ::accept4(fd_, addr, &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
#else
            int h = ::accept(fd_, addr, &len);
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
        if (peerAddr != nullptr)
            *peerAddr = IpAddress::fromSockaddr(reinterpret_cast<const sockaddr*>(&peer));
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
    const SocketAddress remote = resolveSocketAddress(addr_, port_, "Connect");
    bool bindLocal = !isWildcardText(localAddr_) || (!localPort_.empty() && localPort_ != "0");
    SocketAddress local;
    if (bindLocal)
        local = resolveSocketAddress(localAddr_, localPort_.empty() ? "0" : localPort_, "Connect",
                                     remote.family());

    int fd = newTcpSocket(remote.family());
    if (fd < 0)
        throw ESocketException("Socket: " + socketErrorText(lastSocketError()));
    if (bindLocal) {
        // Several data connections may leave from the same local port in a row.
        setIntOption(fd, SOL_SOCKET, SO_REUSEADDR, 1);
        int r = ::bind(fd, local.get(), local.length);
        int port = local.port();
        if (r < 0 && (errno == EACCES || errno == EPERM) && port != 0 && port < 1024) {
            // Without the privilege for a low port, any port of the same address will do.
            local.setPort(0);
            r = ::bind(fd, local.get(), local.length);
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
    int r = ::connect(fd, remote.get(), remote.length);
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

// --- addresses ---

IpAddress Socket::peerAddress() const {
    SocketAddress sa;
    sa.length = sizeof sa.storage;
    if (fd_ < 0 || getpeername(fd_, sa.get(), &sa.length) < 0)
        return IpAddress();
    return sa.address();
}

std::string Socket::peerAddr() const {
    return peerAddress().toString();
}

void Socket::getPeerName(std::string& addr, IpAddress& ip, uint16_t& port) const {
    SocketAddress sa;
    sa.length = sizeof sa.storage;
    if (fd_ < 0) {
        lastError_ = WSAENOTCONN;
        throw ESocketException("GetPeerName: " + socketErrorText(lastError_));
    }
    if (getpeername(fd_, sa.get(), &sa.length) < 0) {
        lastError_ = lastSocketError();
        throw ESocketException("GetPeerName: " + socketErrorText(lastError_));
    }
    ip = sa.address();
    addr = ip.toString();
    port = sa.port();
}

IpAddress Socket::localAddress() const {
    SocketAddress sa;
    sa.length = sizeof sa.storage;
    if (fd_ < 0 || getsockname(fd_, sa.get(), &sa.length) < 0)
        return IpAddress();
    return sa.address();
}

std::string Socket::localAddr() const {
    return localAddress().toString();
}

int Socket::localPort() const {
    SocketAddress sa;
    sa.length = sizeof sa.storage;
    if (fd_ < 0 || getsockname(fd_, sa.get(), &sa.length) < 0)
        return -1;
    return sa.port();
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
