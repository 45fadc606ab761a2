// Socket on Winsock: the same state machine and notifications as the POSIX backend, with
// SOCKET handles in non-blocking mode and Winsock's own error codes.
#include "net/Socket.h"

#include "net/Reactor.h"
#include "net/SocketAddress.h"
#include "net/win/ConnectionTable.h"
#include "net/win/SocketSysWin.h"

#include <mstcpip.h>

#include <vector>

namespace net {

using sys::callHandler;
using sys::fromSocket;
using sys::lastSocketError;
using sys::toSocket;

namespace {

// Started before the first socket and cleaned up when the program ends.
struct WinsockSession {
    WinsockSession() {
        WSADATA data{};
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~WinsockSession() { WSACleanup(); }
    WinsockSession(const WinsockSession&) = delete;
    WinsockSession& operator=(const WinsockSession&) = delete;
};
const WinsockSession winsockSession;

bool makeNonBlocking(SOCKET s) {
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on) == 0;
}

int newTcpSocket(int family) {
    SOCKET s = WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET)
        return -1;
    if (!makeNonBlocking(s)) {
        const int code = WSAGetLastError();
        closesocket(s);
        WSASetLastError(code);
        return -1;
    }
    return fromSocket(s);
}

void setIntOption(int fd, int level, int name, int value) {
    setsockopt(toSocket(fd), level, name, reinterpret_cast<const char*>(&value), sizeof value);
}

void closeHandle(int fd) {
    closesocket(toSocket(fd));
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
    // No other program may bind the same port while this one listens (SO_REUSEADDR would let
    // it steal the connections on Windows).
    setIntOption(fd, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, 1);
    const DWORD v6only = target.dualStack ? 0 : 1;
    if (target.address.family() == AF_INET6 &&
        setsockopt(toSocket(fd), IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&v6only),
                   sizeof v6only) == SOCKET_ERROR) {
        failure = {"Socket", lastSocketError()};
        closeHandle(fd);
        return -1;
    }
    if (::bind(toSocket(fd), target.address.get(), target.address.length) == SOCKET_ERROR) {
        failure = {"Bind", lastSocketError()};
        closeHandle(fd);
        return -1;
    }
    if (::listen(toSocket(fd), backlog) == SOCKET_ERROR) {
        failure = {"Listen", lastSocketError()};
        closeHandle(fd);
        return -1;
    }
    return fd;
}

bool isWildcardText(const std::string& addr) {
    return addr.empty() || addr == "0.0.0.0" || addr == "::" || addr == "any";
}

// The connection's ends as the system's connection tables hold them.
SocketAddress boundEnd(int fd, bool peer) {
    SocketAddress sa;
    sa.length = sizeof sa.storage;
    const int r = peer ? getpeername(toSocket(fd), sa.get(), &sa.length)
                       : getsockname(toSocket(fd), sa.get(), &sa.length);
    if (r == SOCKET_ERROR)
        sa = SocketAddress();
    return sa;
}

} // namespace

Socket::Socket(Reactor& reactor) : reactor_(reactor) {}

Socket::~Socket() {
    *alive_ = false;
    reactor_.cancelDeferred(this);
    win::ConnectionTable::unwatch(watch_);
    if (fd_ >= 0) {
        reactor_.remove(fd_);
        closeHandle(fd_);
    }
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
        setsockopt(toSocket(fd_), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l),
                   sizeof l);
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

void Socket::noteConnectionEnds() {
    watch_ = win::ConnectionWatch{};
    watch_.madeAt = win::ConnectionTable::stamp();
    const SocketAddress local = boundEnd(fd_, false), peer = boundEnd(fd_, true);
    if (local.family() == peer.family() && !local.address().empty() && !peer.address().empty())
        watch_.ends = win::ConnectionEnds{local.address(), peer.address(), htons(local.port()),
                                          htons(peer.port())};
}

void Socket::noteSendSideShut() {
    sendSideShut_ = true;
    if (watch_.ends.peerPort != 0)
        win::ConnectionTable::watch(watch_);
}

// Winsock keeps no count of the bytes the peer has not acknowledged; the connection table
// tells when all of them are (see ConnectionTable.h). Anything short of that counts as one
// byte.
int64_t Socket::unacknowledgedBytes() const {
    if (!sendSideShut_ || watch_.ends.peerPort == 0)
        return fd_ >= 0 && state_ == wsConnected ? 1 : 0;
    return win::ConnectionTable::endOfStreamAcknowledged(watch_) ? 0 : 1;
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
    // A connect that fails may be reported as a close rather than as its outcome, so a
    // connecting socket watches both.
    bool wantRead = (state_ == wsListening || state_ == wsConnected || state_ == wsConnecting) &&
                    !readPaused_ && !receiveShut_;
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
    sendSideShut_ = false;
    win::ConnectionTable::unwatch(watch_);
}

void Socket::prepareConnection() {
    // A peer that vanished without a word is noticed after about two minutes of silence.
    setIntOption(fd_, SOL_SOCKET, SO_KEEPALIVE, 1);
    tcp_keepalive keepalive{};
    keepalive.onoff = 1;
    keepalive.keepalivetime = 60 * 1000;
    keepalive.keepaliveinterval = 10 * 1000;
    DWORD returned = 0;
    WSAIoctl(toSocket(fd_), SIO_KEEPALIVE_VALS, &keepalive, sizeof keepalive, nullptr, 0, &returned,
             nullptr, nullptr);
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
    if (state == wsConnected)
        noteConnectionEnds();
    reactor_.add(fd_, this);
    auto alive = alive_;
    setState(state);
    if (*alive)
        updateInterest();
}

// --- listening ---

// Windows refuses a connection that its backlog cannot hold, and the client can try again;
// the largest backlog still keeps a burst of reconnecting clients from being refused.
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
    openConnection(fd, wsListening);
}

int Socket::accept(IpAddress* peerAddr) {
    if (state_ != wsListening) {
        lastError_ = 10022;
        return -1;
    }
    readDuringNotification_ = true;
    if (readPaused_) {
        readPaused_ = false;
        updateInterest();
    }
    sockaddr_storage peer{};
    int peerLen = sizeof peer;
    SOCKET h = ::accept(toSocket(fd_), reinterpret_cast<sockaddr*>(&peer), &peerLen);
    if (h == INVALID_SOCKET) {
        lastError_ = lastSocketError();
        return -1;
    }
    if (peerAddr != nullptr)
        *peerAddr = IpAddress::fromSockaddr(reinterpret_cast<const sockaddr*>(&peer));
    // The accepted socket inherits the listener's mode; say so anyway, and keep it out of
    // child processes.
    SetHandleInformation(reinterpret_cast<HANDLE>(h), HANDLE_FLAG_INHERIT, 0);
    if (!makeNonBlocking(h)) {
        lastError_ = lastSocketError();
        closesocket(h);
        return -1;
    }
    lastError_ = 0;
    return fromSocket(h);
}

void Socket::setHandle(int handle) {
    if (state_ != wsClosed)
        throw ESocketException("Cannot change Handle if not closed");
    if (handle < 0)
        throw ESocketException("SetHandle: " + socketErrorText(10038));
    makeNonBlocking(toSocket(handle));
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
        int r = ::bind(toSocket(fd), local.get(), local.length);
        int port = local.port();
        if (r == SOCKET_ERROR && WSAGetLastError() == WSAEACCES && port != 0 && port < 1024) {
            // A low port held exclusively by another program (or, under a POSIX host, one
            // that needs a privilege): any port of the same address will do.
            local.setPort(0);
            r = ::bind(toSocket(fd), local.get(), local.length);
        }
        if (r == SOCKET_ERROR) {
            int code = lastSocketError();
            closeHandle(fd);
            throw ESocketException("Bind: " + socketErrorText(code));
        }
    }
    fd_ = fd;
    prepareConnection();
    fd_ = -1;
    if (bindLocal && local.port() != 0 && !local.address().empty() &&
        !isWildcardText(local.address().toString()))
        win::ConnectionTable::beforeConnect(win::ConnectionEnds{
            local.address(), remote.address(), htons(local.port()), htons(remote.port())});
    int r = ::connect(toSocket(fd), remote.get(), remote.length);
    int err = r == SOCKET_ERROR ? WSAGetLastError() : 0;
    auto alive = alive_;
    openConnection(fd, wsConnecting);
    if (!*alive || state_ != wsConnecting || fd_ != fd)
        return; // a state-change handler closed it already
    if (err != 0 && err != WSAEWOULDBLOCK && err != WSAEINPROGRESS) {
        // Failed at once: the outcome is still reported asynchronously, like any other.
        deferredError_ = err;
        reactor_.update(fd, false, false);
        reactor_.deferDataSent(this);
        return;
    }
    // A connect that completed before the notification was asked for may never be reported
    // (Wine does not), so its outcome is looked for once the notification is in place.
    reactor_.deferDataSent(this);
}

void Socket::finishConnect(int error) {
    auto alive = alive_;
    unsigned gen = generation_;
    if (error == 0) {
        noteConnectionEnds();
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
    closeHandle(fd_);
    fd_ = -1;
    resetConnectionState();
    ++generation_;
    auto alive = alive_;
    setState(wsClosed);
    if (*alive)
        TriggerSessionClosed(error);
}

// --- addresses ---

IpAddress Socket::peerAddress() const {
    return fd_ < 0 ? IpAddress() : boundEnd(fd_, true).address();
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
    if (getpeername(toSocket(fd_), sa.get(), &sa.length) == SOCKET_ERROR) {
        lastError_ = lastSocketError();
        throw ESocketException("GetPeerName: " + socketErrorText(lastError_));
    }
    ip = sa.address();
    addr = ip.toString();
    port = sa.port();
}

IpAddress Socket::localAddress() const {
    return fd_ < 0 ? IpAddress() : boundEnd(fd_, false).address();
}

std::string Socket::localAddr() const {
    return localAddress().toString();
}

int Socket::localPort() const {
    const SocketAddress sa = fd_ < 0 ? SocketAddress() : boundEnd(fd_, false);
    return sa.family() == AF_INET || sa.family() == AF_INET6 ? sa.port() : -1;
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
