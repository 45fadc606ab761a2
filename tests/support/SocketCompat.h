#pragma once
// The socket calls the tests make, alike on POSIX and on Winsock. Handles are int on both,
// as in the socket layer (a SOCKET keeps only its low 32 bits significant).

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace testsupport::sock {

#ifdef _WIN32
inline SOCKET raw(int fd) {
    return static_cast<SOCKET>(static_cast<intptr_t>(fd));
}
inline int handle(SOCKET s) {
    return s == INVALID_SOCKET ? -1 : static_cast<int>(static_cast<intptr_t>(s));
}
inline bool setNonBlocking(int fd) {
    u_long on = 1;
    return ioctlsocket(raw(fd), FIONBIO, &on) == 0;
}
inline int lastError() {
    return WSAGetLastError();
}
// The last call would have blocked (a connect is under way).
inline bool wouldBlock() {
    // Winsock's numbers: the socket layer's header names some of them itself.
    const int e = WSAGetLastError();
    return e == 10035 || e == 10036 || e == 10004; // would block, in progress, interrupted
}
inline void closeSocket(int fd) {
    closesocket(raw(fd));
}
constexpr int kShutWrite = SD_SEND;
constexpr int kSendFlags = 0;
#else
inline int raw(int fd) {
    return fd;
}
inline int handle(int fd) {
    return fd;
}
inline bool setNonBlocking(int fd) {
    const int fl = fcntl(fd, F_GETFL);
    return fl >= 0 && fcntl(fd, F_SETFL, fl | O_NONBLOCK) == 0 &&
           fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}
inline int lastError() {
    return errno;
}
inline bool wouldBlock() {
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINPROGRESS || errno == EINTR;
}
inline void closeSocket(int fd) {
    ::close(fd);
}
constexpr int kShutWrite = SHUT_WR;
constexpr int kSendFlags = MSG_NOSIGNAL;
#endif

// A TCP socket, non-blocking unless asked otherwise; -1 on failure.
inline int newTcpSocket(bool nonBlocking = true, int family = AF_INET) {
    const int fd = handle(::socket(family, SOCK_STREAM, 0));
    if (fd >= 0 && nonBlocking && !setNonBlocking(fd)) {
        closeSocket(fd);
        return -1;
    }
    return fd;
}

// One pending connection of a listener, non-blocking; -1 when none waits.
inline int acceptOne(int listener) {
    const int fd = handle(::accept(raw(listener), nullptr, nullptr));
    if (fd >= 0)
        setNonBlocking(fd);
    return fd;
}

inline int setIntOption(int fd, int level, int name, int value) {
    return ::setsockopt(raw(fd), level, name, reinterpret_cast<const char*>(&value), sizeof value);
}

inline int intOption(int fd, int level, int name) {
    int value = 0;
    socklen_t len = sizeof value;
    if (::getsockopt(raw(fd), level, name, reinterpret_cast<char*>(&value), &len) != 0)
        return -1;
    return value;
}

// Closing then sends a reset instead of the orderly end.
inline void setResetOnClose(int fd) {
    linger l{};
    l.l_onoff = 1;
    l.l_linger = 0;
    ::setsockopt(raw(fd), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
}

inline void shutdownWrite(int fd) {
    ::shutdown(raw(fd), kShutWrite);
}

inline long sendSome(int fd, const char* data, std::size_t len) {
    return ::send(raw(fd), data, static_cast<int>(len > 0x40000000 ? 0x40000000 : len), kSendFlags);
}

inline long recvSome(int fd, char* buf, std::size_t len) {
    return ::recv(raw(fd), buf, static_cast<int>(len > 0x40000000 ? 0x40000000 : len), 0);
}

// Readable (or closed), or writable (or failed) when write is set, within timeoutMs;
// -1 on an error of the wait itself.
inline int waitReady(int fd, bool write, int timeoutMs) {
#ifdef _WIN32
    WSAPOLLFD p{};
    p.fd = raw(fd);
    p.events = write ? POLLOUT : POLLIN;
    return WSAPoll(&p, 1, timeoutMs);
#else
    pollfd p{fd, static_cast<short>(write ? POLLOUT : POLLIN), 0};
    return ::poll(&p, 1, timeoutMs);
#endif
}

// Polls without waiting.
inline bool ready(int fd, bool write) {
    return waitReady(fd, write, 0) > 0;
}

// An address and port of either family: dotted IPv4, or IPv6 text.
struct Endpoint {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family() const { return storage.ss_family; }
    sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
};

inline Endpoint endpoint(const char* addr, int port) {
    Endpoint e;
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&e.storage);
    if (::inet_pton(AF_INET6, addr, &in6->sin6_addr) == 1) {
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(static_cast<uint16_t>(port));
        e.length = sizeof(sockaddr_in6);
        return e;
    }
    auto* in = reinterpret_cast<sockaddr_in*>(&e.storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, addr, &in->sin_addr);
    e.length = sizeof(sockaddr_in);
    return e;
}

// Whether this machine has the IPv6 loopback address ::1; tests of IPv6 skip without it.
inline bool hasIPv6Loopback() {
    Endpoint e = endpoint("::1", 0);
    const int fd = newTcpSocket(false, AF_INET6);
    if (fd < 0)
        return false;
    const bool ok = ::bind(raw(fd), e.get(), e.length) == 0;
    closeSocket(fd);
    return ok;
}

inline sockaddr_in ipv4(const char* addr, int port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, addr, &sa.sin_addr);
    return sa;
}

} // namespace testsupport::sock
