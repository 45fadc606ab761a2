// The socket machine's native calls on POSIX (see NativeSocket.h): errno becomes the Winsock
// code, and a call interrupted by a signal is simply made again.
#include "net/NativeSocket.h"

#include "net/SocketError.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/sockios.h>
#include <sys/sendfile.h>
#endif

#include <algorithm>

namespace net::native {

namespace {

// Calls f again only while it returns a negative value with errno EINTR. Any other result comes
// back at once, in f's own return type, so ssize_t from recv and int from poll pass through
// unchanged.
template <typename F> auto retryEintr(F f) {
    decltype(f()) r;
    do {
        r = f();
    } while (r < 0 && errno == EINTR);
    return r;
}

// Reads errno right away, so callers must take it before any later call can overwrite it; openTcp
// saves the code before close for this reason.
int lastError() {
    return winsockCodeFromErrno(errno);
}

// Any negative return becomes the translated errno, and zero or positive becomes 0. Byte counts
// therefore travel only through the out-parameters.
int result(long r) {
    return r < 0 ? lastError() : 0;
}

int setInt(Handle h, int level, int name, int value) {
    return result(setsockopt(h, level, name, &value, sizeof value));
}

// Flags already set (a socket made or accepted with them) are left as they are.
bool makeNonBlockingCloexec(int fd) {
    int fl = fcntl(fd, F_GETFL);
    // A failed read of the status flags and a failed set both give false, with errno left from the
    // failing fcntl for lastError.
    if (fl < 0 || ((fl & O_NONBLOCK) == 0 && fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0))
        return false;
    int fdfl = fcntl(fd, F_GETFD);
    // True when close-on-exec was already set or setting it succeeds, false when either fcntl
    // fails.
    return fdfl >= 0 && ((fdfl & FD_CLOEXEC) != 0 || fcntl(fd, F_SETFD, fdfl | FD_CLOEXEC) == 0);
}

// A peer gone away must be an error code, not SIGPIPE's default of ending the process.
void noSigPipe([[maybe_unused]] Handle h) {
#ifdef SO_NOSIGPIPE
    // The option's result is not checked here. Where the option is missing, send relies on
    // kSendFlags instead.
    setInt(h, SOL_SOCKET, SO_NOSIGPIPE, 1);
#endif
}

#ifdef MSG_NOSIGNAL
// MSG_NOSIGNAL on each send keeps SIGPIPE away per call. Where neither it nor SO_NOSIGPIPE exists,
// the flag is simply zero.
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

} // namespace

int openTcp(int family, Handle& out) {
#ifdef SOCK_NONBLOCK
    // Type flags set both modes as the socket is made, so no exec can inherit it in between.
    out = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
#else
    out = socket(family, SOCK_STREAM, 0);
    // Without type flags the modes are set afterwards. On failure the descriptor is closed and out
    // reset to kNoHandle, so the caller never holds a half-prepared handle.
    if (out >= 0 && !makeNonBlockingCloexec(out)) {
        const int code = lastError();
        ::close(out);
        out = kNoHandle;
        return code;
    }
#endif
    if (out < 0)
        return lastError();
    noSigPipe(out);
    return 0;
}

int adopt(Handle h) {
    // The handed-in descriptor is not closed on failure; it stays with whoever passed it.
    if (!makeNonBlockingCloexec(h))
        return lastError();
    noSigPipe(h);
    return 0;
}

void close(Handle h) {
    ::close(h);
}

Handle openSpare() {
    // A descriptor held in reserve, so Socket::accept can free one when descriptors run out. It is
    // -1 if open fails.
    return open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void closeSpare(Handle h) {
    ::close(h);
}

int setOption(Handle h, Option option, bool on) {
    const int v = on ? 1 : 0;
    switch (option) {
    case Option::ListenAddress: // a restart takes the port again while old connections linger
    case Option::ReuseAddress:
        return setInt(h, SOL_SOCKET, SO_REUSEADDR, v);
    case Option::V6Only:
        return setInt(h, IPPROTO_IPV6, IPV6_V6ONLY, v);
    case Option::NoDelay:
        return setInt(h, IPPROTO_TCP, TCP_NODELAY, v);
    case Option::UrgentInline:
        return setInt(h, SOL_SOCKET, SO_OOBINLINE, v);
    case Option::Cork:
#ifdef TCP_CORK
        // Without TCP_CORK the request succeeds and does nothing.
        return setInt(h, IPPROTO_TCP, TCP_CORK, v);
#else
        return 0;
#endif
    }
    // Reached only for a value outside the enum's listed cases.
    return 10042; // no such option
}

int setLingerOff(Handle h) {
    linger l{};
    // With l_onoff 0, close returns at once instead of waiting for unsent data.
    l.l_onoff = 0;
    return result(setsockopt(h, SOL_SOCKET, SO_LINGER, &l, sizeof l));
}

int setKeepAlive(Handle h, [[maybe_unused]] int idleSeconds, [[maybe_unused]] int intervalSeconds,
                 [[maybe_unused]] int probes) {
    // Only the result of enabling SO_KEEPALIVE is returned; each timing option is set just where
    // the platform defines it. With prepareConnection's 60, 10 and 6, probing starts after 60 idle
    // seconds, and six probes 10 seconds apart end at about 120 seconds.
    int r = setInt(h, SOL_SOCKET, SO_KEEPALIVE, 1);
#if defined(TCP_KEEPIDLE)
    setInt(h, IPPROTO_TCP, TCP_KEEPIDLE, idleSeconds);
#elif defined(TCP_KEEPALIVE)
    setInt(h, IPPROTO_TCP, TCP_KEEPALIVE, idleSeconds);
#endif
#ifdef TCP_KEEPINTVL
    setInt(h, IPPROTO_TCP, TCP_KEEPINTVL, intervalSeconds);
#endif
#ifdef TCP_KEEPCNT
    setInt(h, IPPROTO_TCP, TCP_KEEPCNT, probes);
#endif
    return r;
}

int maxBacklog() {
    // A larger request is cut down by the system to its own limit anyway.
    return SOMAXCONN;
}

int bind(Handle h, const SocketAddress& address) {
    return result(::bind(h, address.get(), address.length));
}

int listen(Handle h, int backlog) {
    return result(::listen(h, backlog));
}

int accept(Handle listener, Handle& out, SocketAddress& peer) {
    out = retryEintr([&] {
        // Reset inside the lambda because accept overwrites the length with the actual size, and a
        // retry after EINTR must offer the full storage again.
        peer.length = sizeof peer.storage;
#ifdef SOCK_NONBLOCK
        return ::accept4(listener, peer.get(), &peer.length, SOCK_NONBLOCK | SOCK_CLOEXEC);
#else
        int h = ::accept(listener, peer.get(), &peer.length);
        if (h >= 0 && !makeNonBlockingCloexec(h)) {
            ::close(h);
            // A failure to set the flags is reported as EMFILE.
            errno = EMFILE;
            return -1;
        }
        return h;
#endif
    });
    if (out < 0)
        return lastError();
    noSigPipe(out);
    return 0;
}

int connect(Handle h, const SocketAddress& remote) {
    if (::connect(h, remote.get(), remote.length) == 0)
        return 0;
    // An interrupted connect goes on in the background, like one in progress.
    return errno == EINPROGRESS || errno == EINTR ? WSAEWOULDBLOCK : lastError();
}

int pendingError(Handle h, int& error) {
    int err = 0;
    socklen_t len = sizeof err;
    // Reading SO_ERROR fetches and clears the asynchronous error. The return value tells only
    // whether getsockopt itself worked.
    if (getsockopt(h, SOL_SOCKET, SO_ERROR, &err, &len) < 0)
        return lastError();
    // An error of 0 means the pending operation succeeded.
    error = winsockCodeFromErrno(err);
    return 0;
}

int peerName(Handle h, SocketAddress& out) {
    // The call writes back the real size, so the full storage size must be offered before each
    // query.
    out.length = sizeof out.storage;
    return result(getpeername(h, out.get(), &out.length));
}

int localName(Handle h, SocketAddress& out) {
    out.length = sizeof out.storage;
    return result(getsockname(h, out.get(), &out.length));
}

int receive(Handle h, void* buf, std::size_t len, std::size_t& got) {
    const ssize_t n = retryEintr([&] { return ::recv(h, buf, len, 0); });
    // got is 0 both at end of stream (returns 0) and on error (returns the code); only the return
    // value tells them apart.
    got = n > 0 ? static_cast<std::size_t>(n) : 0;
    return result(n);
}

int peek(Handle h, std::size_t& got) {
    char c;
    // A one-byte non-blocking peek consumes nothing. got 1 means data is waiting; got 0 with a 0
    // return means the peer closed.
    const ssize_t n = retryEintr([&] { return ::recv(h, &c, 1, MSG_PEEK | MSG_DONTWAIT); });
    got = n > 0 ? 1 : 0;
    return result(n);
}

int send(Handle h, const void* data, std::size_t len, std::size_t& sent) {
    const ssize_t n = retryEintr([&] { return ::send(h, data, len, kSendFlags); });
    sent = n > 0 ? static_cast<std::size_t>(n) : 0;
    return result(n);
}

int shutdownSend(Handle h) {
    return result(::shutdown(h, SHUT_WR));
}

int shutdownReceive(Handle h) {
    return result(::shutdown(h, SHUT_RD));
}

int unacknowledgedBytes([[maybe_unused]] Handle h, int64_t& out) {
    // Zeroed first, so failure or a missing ioctl leaves 0.
    out = 0;
#ifdef SIOCOUTQ
    int pending = 0;
    // SIOCOUTQ gives the bytes still in the send queue, not yet acknowledged by the peer.
    if (ioctl(h, SIOCOUTQ, &pending) < 0)
        return lastError();
    out = pending;
    return 0;
#else
    return 10045;
#endif
}

#ifdef __linux__
bool sendsFiles() {
    return true;
}

int sendFileRange(Handle h, int file, int64_t offset, std::size_t len, std::size_t& sent) {
    // sendfile() has no MSG_NOSIGNAL. A disposition the program chose itself stays.
    static const bool ignoringSigPipe = [] {
        // Runs once, under the thread-safe static initialisation. It ignores SIGPIPE only if the
        // disposition is still the default.
        struct sigaction current {};
        if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
            std::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)ignoringSigPipe;
    // Only the local copy advances; sendfile with an offset pointer leaves the file's own position
    // alone.
    off_t at = static_cast<off_t>(offset);
    // Each call moves at most 1<<30 bytes. For a len of 3 GiB, at most 1 GiB goes now, and the
    // rest needs further calls.
    const std::size_t chunk = std::min<std::size_t>(len, std::size_t{1} << 30);
    const ssize_t n = retryEintr([&] { return ::sendfile(h, file, &at, chunk); });
    sent = n > 0 ? static_cast<std::size_t>(n) : 0;
    // These two errors are kept apart from socket failures as kFileNotSendable.
    if (n < 0 && (errno == EINVAL || errno == ENOSYS))
        return kFileNotSendable;
    return result(n);
}
#else
bool sendsFiles() {
    return false;
}

int sendFileRange(Handle, int, int64_t, std::size_t, std::size_t& sent) {
    sent = 0;
    return kFileNotSendable;
}
#endif

int readFileAt(int file, void* buf, std::size_t len, int64_t offset, std::size_t& got) {
    const ssize_t n =
        retryEintr([&] { return ::pread(file, buf, len, static_cast<off_t>(offset)); });
    got = n > 0 ? static_cast<std::size_t>(n) : 0;
    return result(n);
}

int readyNow(Handle h, int wanted) {
    pollfd p{h, 0, 0};
    if ((wanted & Readable) != 0)
        p.events |= POLLIN;
    if ((wanted & Writable) != 0)
        p.events |= POLLOUT;
    // Zero timeout, so the call never waits; a failure or nothing ready gives 0.
    if (retryEintr([&] { return ::poll(&p, 1, 0); }) <= 0)
        return 0;
    int ready = 0;
    // Hang-up and error count as readable, so a read will report the end or error. POLLERR with
    // wanted Readable returns Readable only, since the mask drops Failed.
    if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0)
        ready |= Readable;
    if ((p.revents & POLLOUT) != 0)
        ready |= Writable;
    if ((p.revents & POLLERR) != 0)
        ready |= Failed;
    return ready & wanted;
}

void readableNow(const std::vector<Handle>& handles, std::vector<bool>& out) {
    std::vector<pollfd> polled(handles.size());
    for (std::size_t i = 0; i < handles.size(); ++i)
        polled[i] = pollfd{handles[i], POLLIN, 0};
    out.assign(handles.size(), false);
    // With no handles, poll is skipped and out stays empty.
    if (polled.empty() || retryEintr([&] { return ::poll(polled.data(), polled.size(), 0); }) <= 0)
        return;
    for (std::size_t i = 0; i < polled.size(); ++i)
        out[i] = (polled[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

int readConnectionTable(bool, std::vector<ConnectionRow>& rows) {
    rows.clear();
    return 10045; // not needed here: the system counts unacknowledged bytes
}

int listIPv4Interfaces(std::vector<std::pair<uint32_t, uint32_t>>& out) {
    out.clear();
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) < 0)
        return lastError();
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
            continue;
        // Addresses and masks stay in network byte order, as stored in sockaddr_in.
        uint32_t addr = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
        uint32_t mask = i->ifa_netmask
                            ? reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr
                            : 0xFFFFFFFFu;
        out.emplace_back(addr, mask);
    }
    freeifaddrs(list);
    return 0;
}

int hostName(std::string& out) {
    char host[256] = {};
    // Passing size minus one keeps the last zeroed byte, so host stays terminated even if
    // truncated.
    if (gethostname(host, sizeof host - 1) < 0)
        return lastError();
    out = host;
    return 0;
}

} // namespace net::native
