#pragma once
// Passive listeners kept open between transfers, by port of the passive range.
//
// A PASV takes the lowest free port of the range, so transfer after transfer listens on the
// same few ports. Closing the listener once its connection has come and binding the port
// afresh for the next PASV makes the system walk, at the bind and again at the listen, every
// finished connection still waiting out its time on that port: under steady traffic that walk
// becomes the largest cost of a small transfer. A listener whose connection has come is parked
// here instead, and the next PASV that takes its port takes it over, already listening.
//
// While parked, a listener belongs to no session: a connection that reaches it is taken and
// closed at once, and the ones waiting when the listener is taken over are closed first, so
// a session only ever gets connections made after its own 227 reply. A listener not taken
// over within a second is closed.

#include "net/Reactor.h"
#include "net/Socket.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <vector>

namespace ftp {

class TPassiveListenerPark : public QObject {
public:
    explicit TPassiveListenerPark(QObject* owner = nullptr);

    // Keeps a listening socket of a range port, its connection handler replaced by the
    // shedding one (the caller has let go of the others); anything else is closed.
    void Park(int port, std::unique_ptr<net::Socket> listener);
    // The parked listener of that port, with the connections that reached it while parked
    // closed and no handlers set; null when none is parked there.
    std::unique_ptr<net::Socket> Take(int port);
    // Closes every parked listener.
    void Clear();
    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        int Port = 0;
        std::unique_ptr<net::Socket> Listener;
        int64_t ParkedAtMs = 0;
    };
    void Sweep();

    std::vector<Entry> entries_;
    QTimer sweep_;
};

} // namespace ftp
