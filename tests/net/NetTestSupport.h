#pragma once
// Helpers of the socket-layer tests: waiting on the event loop with a deadline, a blocking
// raw peer (POSIX or Winsock calls), and a listener that hands accepted connections to Socket
// objects.

#include "net/Reactor.h"
#include "net/Socket.h"
#include "tests/support/SocketCompat.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <memory>
#include <string>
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

namespace sock = testsupport::sock;

// Blocking raw TCP client on 127.0.0.1, owned handle.
class RawClient {
public:
    explicit RawClient(int port) {
        fd_ = sock::newTcpSocket(false);
        const sockaddr_in sa = sock::ipv4("127.0.0.1", port);
        if (fd_ >= 0 &&
            ::connect(sock::raw(fd_), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0)
            closeNow();
    }
    ~RawClient() { closeNow(); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    bool sendAll(const std::string& data) {
        std::size_t off = 0;
        while (off < data.size()) {
            const long n = sock::sendSome(fd_, data.data() + off, data.size() - off);
            if (n <= 0)
                return false;
            off += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Closing with SO_LINGER 0 sends a reset instead of an orderly end of stream.
    void reset() {
        sock::setResetOnClose(fd_);
        closeNow();
    }
    void closeNow() {
        if (fd_ >= 0)
            sock::closeSocket(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// Whether this machine has the IPv6 loopback address ::1 (IPv6 tests skip without it).
inline bool hasIPv6Loopback() {
    return sock::hasIPv6Loopback();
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
