// The socket machine's native calls on Winsock (see NativeSocket.h): SOCKET handles in
// non-blocking mode; Winsock's own error codes are the layer's codes.
#include "net/NativeSocket.h"

#include "net/SocketError.h"

#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h.
#include <iphlpapi.h>
#include <mstcpip.h>

#include <cstring>

namespace net::native {

namespace {

// Started before the first socket and cleaned up when the program ends.
struct WinsockSession {
    // Asks for Winsock 2.2 while statics are being initialised.
    WinsockSession() {
        WSADATA data{};
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~WinsockSession() { WSACleanup(); }
    WinsockSession(const WinsockSession&) = delete;
    WinsockSession& operator=(const WinsockSession&) = delete;
};
// A namespace-scope object, so Winsock starts during static initialisation and is cleaned up at
// program exit.
const WinsockSession winsockSession;

// A Handle holds the SOCKET value through intptr_t; fromSocket performs the reverse conversion.
SOCKET toSocket(Handle h) {
    return static_cast<SOCKET>(static_cast<intptr_t>(h));
}

// INVALID_SOCKET becomes kNoHandle, so callers test for failure against a single value.
Handle fromSocket(SOCKET s) {
    return s == INVALID_SOCKET ? kNoHandle : static_cast<Handle>(static_cast<intptr_t>(s));
}

// Winsock calls return SOCKET_ERROR when they fail. The layer's convention is 0 for success,
// otherwise the Winsock error code itself.
int result(int r) {
    return r == SOCKET_ERROR ? WSAGetLastError() : 0;
}

// Every option is passed as a four-byte DWORD through a char pointer, which is the form setsockopt
// takes on Winsock.
int setInt(Handle h, int level, int name, DWORD value) {
    return result(
        setsockopt(toSocket(h), level, name, reinterpret_cast<const char*>(&value), sizeof value));
}

bool makeNonBlocking(SOCKET s) {
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on) == 0;
}

// One call moves at most 2 GiB; the caller asks again for the rest.
int chunk(std::size_t len) {
    // recv and send take an int length. A 3 GiB request therefore moves at most 0x7FFFFFFF bytes
    // in its first call.
    return len > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(len);
}

} // namespace

// The socket is created non-inheritable, and out is reset before any failure return, so a caller
// never holds a stale handle.
int openTcp(int family, Handle& out) {
    SOCKET s = WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    out = kNoHandle;
    if (s == INVALID_SOCKET)
        return WSAGetLastError();
    if (!makeNonBlocking(s)) {
        // The code is read before closesocket runs, because that call can replace the last error.
        // The socket is closed so that a failed open leaves nothing open.
        const int code = WSAGetLastError();
        closesocket(s);
        return code;
    }
    out = fromSocket(s);
    return 0;
}

int adopt(Handle h) {
    // An accepted socket inherits the listener's mode; say so anyway, and keep it out of
    // child processes.
    SetHandleInformation(reinterpret_cast<HANDLE>(toSocket(h)), HANDLE_FLAG_INHERIT, 0);
    return makeNonBlocking(toSocket(h)) ? 0 : WSAGetLastError();
}

// Any error from closesocket is discarded.
void close(Handle h) {
    closesocket(toSocket(h));
}

// Windows has no descriptor limit that a pending connection could meet.
Handle openSpare() {
    // closeSpare accordingly does nothing with the handle it receives.
    return kNoHandle;
}

void closeSpare(Handle) {}

int setOption(Handle h, Option option, bool on) {
    const DWORD v = on ? 1 : 0;
    switch (option) {
    case Option::ListenAddress:
        // No other program may bind the port while this one listens (SO_REUSEADDR would let
        // it steal the connections on Windows); a restart takes it again at once anyway.
        return setInt(h, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, v);
    case Option::ReuseAddress:
        return setInt(h, SOL_SOCKET, SO_REUSEADDR, v);
    case Option::V6Only:
        return setInt(h, IPPROTO_IPV6, IPV6_V6ONLY, v);
    case Option::NoDelay:
        return setInt(h, IPPROTO_TCP, TCP_NODELAY, v);
    case Option::UrgentInline:
        return setInt(h, SOL_SOCKET, SO_OOBINLINE, v);
    case Option::Cork:
        return 0; // Winsock has no cork
    }
    // Reached only by an Option value outside the enumerators listed above.
    return WSAENOPROTOOPT;
}

// With l_onoff at 0, closesocket returns at once and any unsent data is still delivered in the
// background.
int setLingerOff(Handle h) {
    linger l{};
    l.l_onoff = 0;
    return result(setsockopt(toSocket(h), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l),
                             sizeof l));
}

// Windows fixes the number of probes (10 since Vista); the rest is one call.
int setKeepAlive(Handle h, int idleSeconds, int intervalSeconds, int) {
    // The probe count is ignored. Seconds are converted to milliseconds, so idle 60 and interval
    // 10 become 60000 and 10000.
    tcp_keepalive keepalive{};
    keepalive.onoff = 1;
    keepalive.keepalivetime = static_cast<ULONG>(idleSeconds) * 1000;
    keepalive.keepaliveinterval = static_cast<ULONG>(intervalSeconds) * 1000;
    DWORD returned = 0;
    return result(WSAIoctl(toSocket(h), SIO_KEEPALIVE_VALS, &keepalive, sizeof keepalive, nullptr,
                           0, &returned, nullptr, nullptr));
}

int maxBacklog() {
    return SOMAXCONN;
}

int bind(Handle h, const SocketAddress& address) {
    return result(::bind(toSocket(h), address.get(), address.length));
}

int listen(Handle h, int backlog) {
    return result(::listen(toSocket(h), backlog));
}

int accept(Handle listener, Handle& out, SocketAddress& peer) {
    // The length is in-out: it is set to the storage's capacity here, and accept overwrites it
    // with the peer address's real length. peerName and localName work the same way.
    peer.length = sizeof peer.storage;
    const SOCKET s = ::accept(toSocket(listener), peer.get(), &peer.length);
    out = kNoHandle;
    if (s == INVALID_SOCKET)
        return WSAGetLastError();
    // The accepted socket goes through adopt. If that fails, the socket is closed and out stays
    // kNoHandle.
    const int error = adopt(fromSocket(s));
    if (error != 0) {
        closesocket(s);
        return error;
    }
    out = fromSocket(s);
    return 0;
}

int connect(Handle h, const SocketAddress& remote) {
    if (::connect(toSocket(h), remote.get(), remote.length) == 0)
        return 0;
    const int error = WSAGetLastError();
    // Callers check only WSAEWOULDBLOCK to mean "pending", so WSAEINPROGRESS is folded into it.
    // Any other code is a real failure.
    return error == WSAEINPROGRESS ? WSAEWOULDBLOCK : error;
}

// There are two channels. The return value reports a failure of getsockopt itself, in which case
// error is left untouched; error receives the socket's pending error, 0 when there is none.
int pendingError(Handle h, int& error) {
    int err = 0;
    int len = sizeof err;
    if (getsockopt(toSocket(h), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) ==
        SOCKET_ERROR)
        return WSAGetLastError();
    error = err;
    return 0;
}

int peerName(Handle h, SocketAddress& out) {
    out.length = sizeof out.storage;
    return result(getpeername(toSocket(h), out.get(), &out.length));
}

int localName(Handle h, SocketAddress& out) {
    out.length = sizeof out.storage;
    return result(getsockname(toSocket(h), out.get(), &out.length));
}

int receive(Handle h, void* buf, std::size_t len, std::size_t& got) {
    const int n = ::recv(toSocket(h), static_cast<char*>(buf), chunk(len), 0);
    // A return of 0 with got at 0 means the peer's orderly end of stream. A failure such as
    // WSAEWOULDBLOCK also sets got to 0 but returns the code.
    got = n > 0 ? static_cast<std::size_t>(n) : 0;
    return result(n);
}

// Looks at one byte without consuming it. got at 1 means data is waiting; got at 0 with a return
// of 0 means the end of stream has arrived.
int peek(Handle h, std::size_t& got) {
    char c;
    const int n = ::recv(toSocket(h), &c, 1, MSG_PEEK);
    got = n > 0 ? 1 : 0;
    return result(n);
}

int send(Handle h, const void* data, std::size_t len, std::size_t& sent) {
    const int n = ::send(toSocket(h), static_cast<const char*>(data), chunk(len), 0);
    // send may move fewer bytes than asked for; the caller sends the rest later.
    sent = n > 0 ? static_cast<std::size_t>(n) : 0;
    return result(n);
}

int shutdownSend(Handle h) {
    return result(::shutdown(toSocket(h), SD_SEND));
}

int shutdownReceive(Handle h) {
    return result(::shutdown(toSocket(h), SD_RECEIVE));
}

// Winsock keeps no count of the bytes the peer has not acknowledged, so this always fails with out
// at 0.
int unacknowledgedBytes(Handle, int64_t& out) {
    out = 0;
    return WSAEOPNOTSUPP;
}

// Downloads read and send() here: a file's bytes go through the send buffer.
bool sendsFiles() {
    return false;
}

// The file and offset arguments are unused. Files always go through readFileAt's callers and send,
// never through this function.
int sendFileRange(Handle, int, int64_t, std::size_t, std::size_t& sent) {
    sent = 0;
    return kFileNotSendable;
}

int readFileAt(int, void*, std::size_t, int64_t, std::size_t& got) {
    got = 0;
    return WSAEOPNOTSUPP;
}

// select with a zero timeout checks readiness without waiting, and Winsock ignores its first
// argument. Only conditions that were asked for can appear in the result, because the sets not
// asked for stay empty.
int readyNow(Handle h, int wanted) {
    fd_set readable, writable, failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    const SOCKET s = toSocket(h);
    if ((wanted & Readable) != 0)
        FD_SET(s, &readable);
    if ((wanted & Writable) != 0)
        FD_SET(s, &writable);
    if ((wanted & Failed) != 0)
        FD_SET(s, &failed);
    timeval zero{0, 0};
    // An error and "nothing ready" both give 0.
    if (select(0, &readable, &writable, &failed, &zero) <= 0)
        return 0;
    return (FD_ISSET(s, &readable) ? Readable : 0) | (FD_ISSET(s, &writable) ? Writable : 0) |
           (FD_ISSET(s, &failed) ? Failed : 0);
}

// out always ends up the size of handles, and it is all false for an empty list, for a failed
// WSAPoll, or when nothing is ready.
void readableNow(const std::vector<Handle>& handles, std::vector<bool>& out) {
    std::vector<WSAPOLLFD> polled(handles.size());
    for (std::size_t i = 0; i < handles.size(); ++i) {
        polled[i].fd = toSocket(handles[i]);
        polled[i].events = POLLRDNORM;
    }
    out.assign(handles.size(), false);
    if (polled.empty() || WSAPoll(polled.data(), static_cast<ULONG>(polled.size()), 0) <= 0)
        return;
    for (std::size_t i = 0; i < polled.size(); ++i)
        out[i] = (polled[i].revents & (POLLRDNORM | POLLHUP | POLLERR)) != 0;
}

namespace {

// A table read into a buffer that keeps the size the last reading needed.
template <typename Table, typename Row, typename Get>
DWORD readTable(std::vector<char>& buf, Get get) {
    // The buffer grows to at least 64 rows and never shrinks, so it keeps the largest size any
    // reading has needed.
    if (buf.size() < 64 * sizeof(Row))
        buf.resize(64 * sizeof(Row));
    ULONG size = static_cast<ULONG>(buf.size());
    DWORD r = get(reinterpret_cast<Table*>(buf.data()), &size);
    // On ERROR_INSUFFICIENT_BUFFER the call stores the size it needs. A need of 10000 bytes, for
    // example, grows the buffer to 12500 bytes plus 16 rows. At most five calls are made, and the
    // last call's result is returned.
    for (int attempt = 0; attempt < 4 && r == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
        size += size / 4 + 16 * sizeof(Row); // room for connections made meanwhile
        buf.resize(size);
        r = get(reinterpret_cast<Table*>(buf.data()), &size);
    }
    return r;
}

// Only TIME_WAIT and FIN_WAIT2 are told apart; every other state becomes Other.
ConnectionRow::State stateOf(DWORD state) {
    return state == MIB_TCP_STATE_TIME_WAIT   ? ConnectionRow::TimeWait
           : state == MIB_TCP_STATE_FIN_WAIT2 ? ConnectionRow::FinWait2
                                              : ConnectionRow::Other;
}

// The raw 16 bytes are wrapped in a sockaddr_in6 so that IpAddress can build the address. The port
// and scope stay zero.
IpAddress v6Address(const IN6_ADDR& a) {
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    std::memcpy(&sa.sin6_addr, &a, sizeof a);
    return IpAddress::fromSockaddr(reinterpret_cast<const sockaddr*>(&sa));
}

} // namespace

// rows is cleared first, so on failure it is empty and the IP Helper's error code is returned. The
// port casts keep the low 16 bits, in the byte order the table uses.
int readConnectionTable(bool v6, std::vector<ConnectionRow>& rows) {
    rows.clear();
    // One buffer serves both families and every call, and the rows are copied out before the
    // function returns.
    static std::vector<char> buf;
    if (!v6) {
        const DWORD r = readTable<MIB_TCPTABLE, MIB_TCPROW>(
            buf, [](MIB_TCPTABLE* t, ULONG* size) { return GetTcpTable(t, size, FALSE); });
        if (r != NO_ERROR)
            return static_cast<int>(r);
        const auto& table = *reinterpret_cast<const MIB_TCPTABLE*>(buf.data());
        for (DWORD i = 0; i < table.dwNumEntries; ++i) {
            const MIB_TCPROW& row = table.table[i];
            rows.push_back({IpAddress::fromV4(row.dwLocalAddr), IpAddress::fromV4(row.dwRemoteAddr),
                            static_cast<uint16_t>(row.dwLocalPort),
                            static_cast<uint16_t>(row.dwRemotePort), stateOf(row.dwState)});
        }
        return 0;
    }
    const DWORD r = readTable<MIB_TCP6TABLE, MIB_TCP6ROW>(
        buf, [](MIB_TCP6TABLE* t, ULONG* size) { return GetTcp6Table(t, size, FALSE); });
    if (r != NO_ERROR)
        return static_cast<int>(r);
    const auto& table = *reinterpret_cast<const MIB_TCP6TABLE*>(buf.data());
    for (DWORD i = 0; i < table.dwNumEntries; ++i) {
        const MIB_TCP6ROW& row = table.table[i];
        rows.push_back({v6Address(row.LocalAddr), v6Address(row.RemoteAddr),
                        static_cast<uint16_t>(row.dwLocalPort),
                        static_cast<uint16_t>(row.dwRemotePort),
                        stateOf(static_cast<DWORD>(row.State))});
    }
    return 0;
}

// Does the same as net::listIPv4Interfaces, but returns the IP Helper's code instead of throwing.
// out is cleared first, so it stays empty on failure.
int listIPv4Interfaces(std::vector<std::pair<uint32_t, uint32_t>>& out) {
    out.clear();
    std::vector<char> buffer(16 * 1024);
    for (int attempt = 0;; ++attempt) {
        ULONG size = static_cast<ULONG>(buffer.size());
        auto* table = reinterpret_cast<MIB_IPADDRTABLE*>(buffer.data());
        const DWORD rc = GetIpAddrTable(table, &size, FALSE);
        if (rc == ERROR_INSUFFICIENT_BUFFER && attempt < 3) {
            buffer.resize(size);
            continue;
        }
        if (rc != NO_ERROR)
            return static_cast<int>(rc);
        for (DWORD i = 0; i < table->dwNumEntries; ++i)
            out.emplace_back(table->table[i].dwAddr, table->table[i].dwMask);
        return 0;
    }
}

int hostName(std::string& out) {
    char host[256] = {};
    // One byte is held back and the buffer starts zeroed, so the name always ends in a terminator.
    // On failure out is left unchanged.
    if (gethostname(host, sizeof host - 1) == SOCKET_ERROR)
        return WSAGetLastError();
    out = host;
    return 0;
}

} // namespace net::native
