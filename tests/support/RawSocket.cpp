#include "tests/support/RawSocket.h"

#include "tests/support/EventLoop.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace testsupport {

namespace {

int newSocket() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    return fd;
}

sockaddr_in makeAddr(const std::string& addr, int port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, addr.c_str(), &sa.sin_addr);
    return sa;
}

// Polls fd for events without blocking the event loop for long.
bool ready(int fd, short events) {
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, 0) > 0;
}

} // namespace

RawSocket::~RawSocket() {
    close();
}

RawSocket& RawSocket::operator=(RawSocket&& o) noexcept {
    if (this != &o) {
        close();
        fd_ = o.fd_;
        eof_ = o.eof_;
        o.fd_ = -1;
    }
    return *this;
}

void RawSocket::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool RawSocket::connectTo(const std::string& addr, int port, const std::string& bindAddr,
                          int timeoutMs) {
    close();
    eof_ = false;
    fd_ = newSocket();
    if (!bindAddr.empty()) {
        sockaddr_in local = makeAddr(bindAddr, 0);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
            return false;
    }
    sockaddr_in sa = makeAddr(addr, port);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 && errno != EINPROGRESS)
        return false;
    if (!pumpUntil([this] { return ready(fd_, POLLOUT); }, timeoutMs))
        return false;
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
    return err == 0;
}

int RawSocket::listenOn(const std::string& addr) {
    close();
    fd_ = newSocket();
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa = makeAddr(addr, 0);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd_, 5) != 0)
        return -1;
    return localPort();
}

RawSocket RawSocket::acceptOne(int timeoutMs) {
    int accepted = -1;
    pumpUntil(
        [&] {
            accepted = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            return accepted >= 0;
        },
        timeoutMs);
    return RawSocket(accepted);
}

int RawSocket::localPort() const {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        return -1;
    return ntohs(sa.sin_port);
}

bool RawSocket::writeAll(const std::string& data, int timeoutMs) {
    std::size_t done = 0;
    return pumpUntil(
               [&] {
                   while (done < data.size()) {
                       ssize_t n =
                           ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
                       if (n > 0) {
                           done += static_cast<std::size_t>(n);
                           continue;
                       }
                       if (n < 0 && (errno == EAGAIN || errno == EINTR))
                           return false;
                       return true; // a hard error ends the wait; the check below reports it
                   }
                   return true;
               },
               timeoutMs) &&
           done == data.size();
}

std::string RawSocket::readSome(int timeoutMs) {
    std::string out;
    pumpUntil(
        [&] {
            char buf[65536];
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n > 0) {
                out.append(buf, static_cast<std::size_t>(n));
                return true;
            }
            if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                eof_ = true;
                return true;
            }
            return false;
        },
        timeoutMs);
    return out;
}

std::string RawSocket::readToEnd(int timeoutMs) {
    std::string out;
    pumpUntil(
        [&] {
            char buf[65536];
            for (;;) {
                ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
                if (n > 0) {
                    out.append(buf, static_cast<std::size_t>(n));
                    continue;
                }
                if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    eof_ = true;
                    return true;
                }
                return false;
            }
        },
        timeoutMs);
    return out;
}

bool RawSocket::waitClosed(int timeoutMs) {
    readToEnd(timeoutMs);
    return eof_;
}

void RawSocket::shutdownWrite() {
    if (fd_ >= 0)
        ::shutdown(fd_, SHUT_WR);
}

void RawSocket::resetClose() {
    if (fd_ < 0)
        return;
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close();
}

} // namespace testsupport
