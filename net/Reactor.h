#pragma once
// Readiness demultiplexer behind every Socket of one thread, on Qt's event loop.
// Linux default: one epoll set whose descriptor is the only thing Qt watches (one
// QSocketNotifier). Fallback (and on other platforms): one QSocketNotifier pair per socket.
// TESSARO_NET_BACKEND=notifier selects the fallback, =epoll the epoll backend.

#include <memory>

namespace net {

class Socket;

class Reactor {
public:
    enum class Backend { Epoll, Notifier };
    // Backend from the environment switch, else the platform's best.
    static Backend defaultBackend();

    explicit Reactor(Backend backend = defaultBackend());
    ~Reactor();
    Reactor(const Reactor&) = delete;
    Reactor& operator=(const Reactor&) = delete;

    Backend backend() const;

    // Used by Socket.
    void add(int fd, Socket* socket);
    void update(int fd, bool wantRead, bool wantWrite);
    void remove(int fd);
    // Queues socket->handleDeferredDataSent() for a later turn of the event loop.
    void deferDataSent(Socket* socket);
    void cancelDeferred(Socket* socket);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace net
