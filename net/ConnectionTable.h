#pragma once
// The system's tables of TCP connections, read for the one question Winsock cannot answer for
// a single socket (where SocketQuirks::deliveryFromConnectionTable says so): has the peer
// acknowledged our end of stream, and so every byte before it?
// Only then does our end wait in FIN_WAIT2, or in TIME_WAIT after the peer's orderly close; a
// reset takes the connection out of the table. (Wine reports a reset after our end of stream
// as an orderly end, and no Winsock call on the socket tells the two apart; only the table
// does.)
//
// A reading is costly where the table is built from the whole machine's connections: Wine asks
// another process, which parses /proc, 30-40 ms per reading on a busy machine. So a reading
// serves every connection it can: each connection whose end of stream is still to be judged is
// watched, and a reading that shows it in TIME_WAIT settles it for good (the peer's orderly
// close came after ours was acknowledged; nothing undoes that). Only a connection not settled
// so by then needs a reading of its own when its peer's end of stream arrives.
//
// The table names a connection by its ends, and a new connection may take over the ends of one
// in TIME_WAIT (on loopback at once). A reading therefore speaks only for connections made
// before it, and an outgoing connection with the ends of a watched one is made only after a
// reading has settled that one.

#include "net/SocketAddress.h"

#include <cstdint>

namespace net {

struct ConnectionEnds {
    IpAddress localAddr, peerAddr;
    uint16_t localPort = 0, peerPort = 0; // network byte order, as the tables hold them
    bool operator==(const ConnectionEnds&) const = default;
};

// One connection whose end of stream is being judged; kept by its socket.
struct ConnectionWatch {
    ConnectionEnds ends;
    uint64_t madeAt = 0;       // the stamp when the connection was made
    bool acknowledged = false; // settled: our end of stream was acknowledged
};

class ConnectionTable {
public:
    // The moment a connection is made; readings after it may speak for it.
    static uint64_t stamp();
    // Watching lasts from our end of stream until the connection's socket lets it go.
    static void watch(ConnectionWatch& w);
    static void unwatch(ConnectionWatch& w);
    // Called before an outgoing connection with these ends is made.
    static void beforeConnect(const ConnectionEnds& ends);
    // The verdict once the peer's end of stream has arrived: true when our end of stream was
    // acknowledged, and when the table cannot be read (it then tells nothing and holds nothing
    // back).
    static bool endOfStreamAcknowledged(ConnectionWatch& w);
};

} // namespace net
