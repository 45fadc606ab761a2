#include "net/ConnectionTable.h"

#include "net/NativeSocket.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace net {

namespace {

using native::ConnectionRow;

// One family's table as last read.
struct FamilyTable {
    std::vector<ConnectionRow> rows;
    bool valid = false;

    void read(bool v6) { valid = native::readConnectionTable(v6, rows) == 0; }

    // The connection's state, nothing when it is not there.
    std::optional<ConnectionRow::State> stateOf(const ConnectionEnds& e) const {
        for (const ConnectionRow& row : rows)
            if (row.localPort == e.localPort && row.peerPort == e.peerPort &&
                row.localAddr == e.localAddr && row.peerAddr == e.peerAddr)
                return row.state;
        return std::nullopt;
    }
};

// Sockets live on one thread, so this needs no lock.
struct State {
    FamilyTable v4, v6;
    uint64_t readings = 0; // taken so far; the number of the last one
    std::vector<ConnectionWatch*> watched;
};
State state;

// What the last reading says of a connection.
enum class Seen { Unreadable, Absent, FinWait2, TimeWait, Other };

Seen lastSeen(const ConnectionEnds& e) {
    const FamilyTable& t = e.peerAddr.isV4() ? state.v4 : state.v6;
    if (!t.valid)
        return Seen::Unreadable;
    const std::optional<ConnectionRow::State> s = t.stateOf(e);
    if (!s)
        return Seen::Absent;
    return *s == ConnectionRow::TimeWait   ? Seen::TimeWait
           : *s == ConnectionRow::FinWait2 ? Seen::FinWait2
                                           : Seen::Other;
}

// Takes a reading of the tables the watched connections (and `asked`) need, and settles every
// watched connection it shows in TIME_WAIT.
void read(const ConnectionEnds& asked) {
    ++state.readings;
    bool v4 = asked.peerAddr.isV4(), v6 = asked.peerAddr.isV6();
    for (const ConnectionWatch* w : state.watched) {
        v4 = v4 || w->ends.peerAddr.isV4();
        v6 = v6 || w->ends.peerAddr.isV6();
    }
    state.v4.valid = state.v6.valid = false;
    if (v4)
        state.v4.read(false);
    if (v6)
        state.v6.read(true);
    for (ConnectionWatch* w : state.watched)
        if (!w->acknowledged && w->madeAt < state.readings && lastSeen(w->ends) == Seen::TimeWait)
            w->acknowledged = true;
}

} // namespace

uint64_t ConnectionTable::stamp() {
    return state.readings;
}

void ConnectionTable::watch(ConnectionWatch& w) {
    if (std::find(state.watched.begin(), state.watched.end(), &w) == state.watched.end())
        state.watched.push_back(&w);
}

void ConnectionTable::unwatch(ConnectionWatch& w) {
    state.watched.erase(std::remove(state.watched.begin(), state.watched.end(), &w),
                        state.watched.end());
}

void ConnectionTable::beforeConnect(const ConnectionEnds& ends) {
    for (const ConnectionWatch* w : state.watched)
        if (!w->acknowledged && w->ends == ends) {
            read(ends);
            return;
        }
}

bool ConnectionTable::endOfStreamAcknowledged(ConnectionWatch& w) {
    if (w.acknowledged)
        return true;
    read(w.ends);
    // Read after the peer's end of stream arrived: FIN_WAIT2 still counts (the peer's own
    // close may not be in the table yet); a reset left nothing.
    const Seen s = lastSeen(w.ends);
    return s == Seen::Unreadable || s == Seen::TimeWait || s == Seen::FinWait2;
}

} // namespace net
