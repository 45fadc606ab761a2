#include "net/Socket.h"

#include "net/NativeSocket.h"
#include "net/Reactor.h"
#include "net/SocketAddress.h"
#include "net/SocketQuirks.h"

namespace net {

namespace {

// Handlers run from a copy: a handler that deletes its socket destroys the member it was
// called through, and its captures must stay valid until it returns.
template <typename Handler, typename... Args> void callHandler(const Handler& h, Args... args) {
    if (!h)
        return;
    Handler copy = h;
    copy(args...);
}

// The step of opening a listener that failed, and its error.
struct ListenFailure {
    const char* step = "";
    int code = 0;
};

// A socket bound to the target and listening with the given backlog; -1 and the failure when
// a step fails.
int openListener(const ListenAddress& target, int backlog, ListenFailure& failure) {
    native::Handle fd = native::kNoHandle;
    if (int e = native::openTcp(target.address.family(), fd); e != 0) {
        failure = {"Socket", e};
        return -1;
    }
    native::setOption(fd, native::Option::ListenAddress, true);
    int e = 0;
    if (target.address.family() == AF_INET6)
        e = native::setOption(fd, native::Option::V6Only, !target.dualStack);
    if (e != 0) {
        failure = {"Socket", e};
    } else if ((e = native::bind(fd, target.address)) != 0) {
        failure = {"Bind", e};
    } else if ((e = native::listen(fd, backlog)) != 0) {
        failure = {"Listen", e};
    } else {
        return fd;
    }
    native::close(fd);
    return -1;
}

bool isWildcardText(const std::string& addr) {
    return addr.empty() || addr == "0.0.0.0" || addr == "::" || addr == "any";
}

// One end of a connection as the system names it; an empty address when unknown.
SocketAddress endOf(int fd, bool peer) {
    SocketAddress sa;
    if (fd < 0 || (peer ? native::peerName(fd, sa) : native::localName(fd, sa)) != 0)
        sa = SocketAddress();
    return sa;
}

} // namespace

Socket::Socket(Reactor& reactor) : reactor_(reactor) {}

Socket::~Socket() {
    *alive_ = false;
    reactor_.cancelDeferred(this);
    ConnectionTable::unwatch(watch_);
    if (fd_ >= 0) {
        reactor_.remove(fd_);
        native::close(fd_);
    }
    if (spareFd_ >= 0)
        native::closeSpare(spareFd_);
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
    if (fd_ >= 0)
        native::setLingerOff(fd_);
}

void Socket::setNoDelay() {
    noDelay_ = true;
    if (fd_ >= 0)
        native::setOption(fd_, native::Option::NoDelay, true);
}

void Socket::setUrgentInline() {
    urgentInline_ = true;
    if (fd_ >= 0)
        native::setOption(fd_, native::Option::UrgentInline, true);
}

void Socket::noteConnectionEnds() {
    watch_ = ConnectionWatch{};
    if (!kQuirks.deliveryFromConnectionTable)
        return;
    watch_.madeAt = ConnectionTable::stamp();
    const SocketAddress local = endOf(fd_, false), peer = endOf(fd_, true);
    if (local.family() == peer.family() && !local.address().empty() && !peer.address().empty())
        watch_.ends = ConnectionEnds{local.address(), peer.address(), htons(local.port()),
                                     htons(peer.port())};
}

void Socket::shutSendSide() {
    if (native::shutdownSend(fd_) != 0)
        return;
    sendSideShut_ = true;
    if (kQuirks.deliveryFromConnectionTable && watch_.ends.peerPort != 0)
        ConnectionTable::watch(watch_);
}

int64_t Socket::unacknowledgedBytes() const {
    if (!kQuirks.deliveryFromConnectionTable) {
        int64_t pending = 0;
        return fd_ >= 0 && native::unacknowledgedBytes(fd_, pending) == 0 ? pending : 0;
    }
    // No count here: the connection table tells when every byte is acknowledged (see
    // ConnectionTable.h). Anything short of that counts as one byte.
    if (!sendSideShut_ || watch_.ends.peerPort == 0)
        return fd_ >= 0 && state_ == wsConnected ? 1 : 0;
    return ConnectionTable::endOfStreamAcknowledged(watch_) ? 0 : 1;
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
    const bool connecting = state_ == wsConnecting && kQuirks.failedConnectReportedAsClose;
    bool wantRead = (state_ == wsListening || state_ == wsConnected || connecting) &&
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
    corked_ = false;
    sendSideShut_ = false;
    ConnectionTable::unwatch(watch_);
}

void Socket::prepareConnection() {
    // A peer that vanished without a word is noticed after about two minutes of silence.
    native::setKeepAlive(fd_, 60, 10, 6);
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
    if (state == wsConnected)
        noteConnectionEnds();
    setState(state);
    if (*alive)
        updateInterest();
}

// --- listening ---

// Windows refuses a connection its backlog cannot hold, and the client can try again. Linux
// instead drops the handshake's last packet, and with SYN cookies nobody resends it: the
// client believes it is connected and waits for a greeting forever. So a burst of clients (a
// few consoles and laptops reconnecting after a network blip) must fit into the queue; the
// system caps this at its own limit (net.core.somaxconn on Linux).

void Socket::listen() {
    if (state_ != wsClosed)
        throw ESocketException("Listen: Socket not closed");
    if (port_.empty())
        throw ESocketException("Listen: No Port Specified");
    if (proto_ != "tcp")
        throw ESocketException("Listen: Unsupported protocol '" + proto_ + "'");
    ListenAddress target = resolveListenAddress(addr_, port_, "Listen");
    ListenFailure failure;
    int fd = openListener(target, native::maxBacklog(), failure);
    if (fd < 0 && target.dualStack && lacksIPv6(failure.code)) {
        // A system without IPv6: every address is every IPv4 address.
        target = resolveListenAddress("0.0.0.0", port_, "Listen");
        fd = openListener(target, native::maxBacklog(), failure);
    }
    if (fd < 0)
        throw ESocketException(std::string(failure.step) + ": " + socketErrorText(failure.code));
    if (spareFd_ < 0)
        spareFd_ = native::openSpare();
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
    SocketAddress peer;
    native::Handle h = native::kNoHandle;
    const int err = native::accept(fd_, h, peer);
    if (err == 0) {
        lastError_ = 0;
        if (peerAddr != nullptr)
            *peerAddr = peer.address();
        return h;
    }
    if (err == WSAEMFILE && spareFd_ >= 0) {
        // Out of descriptors: the pending connection would keep the listener readable for
        // ever. Free the spare, take the connection off the queue and drop it.
        native::closeSpare(spareFd_);
        native::Handle shed = native::kNoHandle;
        if (native::accept(fd_, shed, peer) == 0)
            native::close(shed);
        spareFd_ = native::openSpare();
    }
    lastError_ = err;
    return -1;
}

void Socket::setHandle(int handle) {
    if (state_ != wsClosed)
        throw ESocketException("Cannot change Handle if not closed");
    if (handle < 0)
        throw ESocketException("SetHandle: " + socketErrorText(10038));
    native::adopt(handle);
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

    native::Handle fd = native::kNoHandle;
    if (int e = native::openTcp(remote.family(), fd); e != 0)
        throw ESocketException("Socket: " + socketErrorText(e));
    if (bindLocal) {
        // Several data connections may leave from the same local port in a row.
        native::setOption(fd, native::Option::ReuseAddress, true);
        int e = native::bind(fd, local);
        const int port = local.port();
        if (e == 10013 && port != 0 && port < 1024) {
            // Without the privilege for a low port (or with the port held exclusively by
            // another program, on Windows), any port of the same address will do.
            local.setPort(0);
            e = native::bind(fd, local);
        }
        if (e != 0) {
            native::close(fd);
            throw ESocketException("Bind: " + socketErrorText(e));
        }
    }
    fd_ = fd;
    prepareConnection();
    fd_ = -1;
    if (kQuirks.deliveryFromConnectionTable && bindLocal && local.port() != 0 &&
        !local.address().empty() && !isWildcardText(local.address().toString()))
        ConnectionTable::beforeConnect(ConnectionEnds{local.address(), remote.address(),
                                                      htons(local.port()), htons(remote.port())});
    const int err = native::connect(fd, remote);
    auto alive = alive_;
    openConnection(fd, wsConnecting);
    if (!*alive || state_ != wsConnecting || fd_ != fd)
        return; // a state-change handler closed it already
    if (err != 0 && err != WSAEWOULDBLOCK) {
        // Failed at once: the outcome is still reported asynchronously, like any other.
        deferredError_ = err;
        reactor_.update(fd, false, false);
        reactor_.deferDataSent(this);
    } else if (kQuirks.earlyConnectUnreported) {
        reactor_.deferDataSent(this); // looks for the outcome once the notification is in place
    }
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
    native::close(fd_);
    fd_ = -1;
    if (spareFd_ >= 0) {
        native::closeSpare(spareFd_);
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
    return endOf(fd_, true).address();
}

std::string Socket::peerAddr() const {
    return peerAddress().toString();
}

void Socket::getPeerName(std::string& addr, IpAddress& ip, uint16_t& port) const {
    SocketAddress sa;
    lastError_ = fd_ < 0 ? WSAENOTCONN : native::peerName(fd_, sa);
    if (lastError_ != 0)
        throw ESocketException("GetPeerName: " + socketErrorText(lastError_));
    ip = sa.address();
    addr = ip.toString();
    port = sa.port();
}

IpAddress Socket::localAddress() const {
    return endOf(fd_, false).address();
}

std::string Socket::localAddr() const {
    return localAddress().toString();
}

int Socket::localPort() const {
    const SocketAddress sa = endOf(fd_, false);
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
