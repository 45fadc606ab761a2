#pragma once
// Helpers of the socket-layer tests: waiting on the event loop with a deadline, a blocking
// raw POSIX peer, and a listener that hands accepted connections to Socket objects.

#include "net/Reactor.h"
#include "net/Socket.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace nettest {

// Runs the event loop until cond() holds or the deadline passes.
template <typename Cond> bool waitFor(Cond cond, int ms = 5000) {
    QDeadlineTimer deadline(ms);
    QTimer tick; // wakes the loop so the deadline is noticed
    tick.start(5);
    while (!cond()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// A few turns of the event loop without waiting, for "nothing more happens" checks.
inline void spinTurns(int turns) {
    for (int i = 0; i < turns; ++i)
        QCoreApplication::processEvents();
}

// Blocking raw TCP client on 127.0.0.1, owned file descriptor.
class RawClient {
public:
    explicit RawClient(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~RawClient() { closeNow(); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    bool sendAll(const std::string& data) {
        std::size_t off = 0;
        while (off < data.size()) {
            ssize_t n = ::send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            off += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Closing with SO_LINGER 0 sends a reset instead of an orderly end of stream.
    void reset() {
        linger l{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        closeNow();
    }
    void closeNow() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// Whether this machine has the IPv6 loopback address ::1 (IPv6 tests skip without it).
inline bool hasIPv6Loopback() {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_addr = in6addr_loopback;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    ::close(fd);
    return ok;
}

// Listens on 127.0.0.1 (or the given address), port "0", and takes every pending connection
// into a Socket.
class Listener {
public:
    explicit Listener(net::Reactor& reactor, const std::string& addr = "127.0.0.1")
        : reactor_(reactor), socket_(reactor) {
        socket_.setAddr(addr);
        socket_.setPort("0");
        socket_.OnSessionAvailable = [this](int) {
            net::IpAddress peer;
            int h = socket_.accept(&peer);
            if (h < 0)
                return;
            peers.push_back(peer);
            auto s = std::make_unique<net::Socket>(reactor_);
            if (onAccepted)
                onAccepted(*s);
            s->setHandle(h);
            accepted.push_back(std::move(s));
        };
        socket_.listen();
    }
    int port() const { return socket_.localPort(); }
    net::Socket& socket() { return socket_; }

    // Called before the handle is taken over, to set options and handlers.
    std::function<void(net::Socket&)> onAccepted;
    std::vector<std::unique_ptr<net::Socket>> accepted;
    std::vector<net::IpAddress> peers; // as accept() gave them

private:
    net::Reactor& reactor_;
    net::Socket socket_;
};

} // namespace nettest
