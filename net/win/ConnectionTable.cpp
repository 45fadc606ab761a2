#include "net/win/ConnectionTable.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace net::win {

namespace {

// One family's table as last read, into a buffer that keeps the size the last reading needed.
template <typename Table, typename Row> struct FamilyTable {
    std::vector<char> buf = std::vector<char>(64 * sizeof(Row));
    bool valid = false;

    template <typename Get> void read(Get get) {
        ULONG size = static_cast<ULONG>(buf.size());
        DWORD r = get(reinterpret_cast<Table*>(buf.data()), &size);
        for (int attempt = 0; attempt < 4 && r == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
            size += size / 4 + 16 * sizeof(Row); // room for connections made meanwhile
            buf.resize(size);
            r = get(reinterpret_cast<Table*>(buf.data()), &size);
        }
        valid = r == NO_ERROR;
    }
    const Table& table() const { return *reinterpret_cast<const Table*>(buf.data()); }
};

bool sameRow(const MIB_TCPROW& row, const ConnectionEnds& e) {
    return row.dwLocalAddr == e.localAddr.v4NetOrder() &&
           row.dwRemoteAddr == e.peerAddr.v4NetOrder() &&
           static_cast<uint16_t>(row.dwLocalPort) == e.localPort &&
           static_cast<uint16_t>(row.dwRemotePort) == e.peerPort;
}

bool sameRow(const MIB_TCP6ROW& row, const ConnectionEnds& e) {
    return std::memcmp(&row.LocalAddr, e.localAddr.bytes().data(), 16) == 0 &&
           std::memcmp(&row.RemoteAddr, e.peerAddr.bytes().data(), 16) == 0 &&
           static_cast<uint16_t>(row.dwLocalPort) == e.localPort &&
           static_cast<uint16_t>(row.dwRemotePort) == e.peerPort;
}

DWORD rowState(const MIB_TCPROW& row) {
    return row.dwState;
}

DWORD rowState(const MIB_TCP6ROW& row) {
    return static_cast<DWORD>(row.State);
}

// The connection's state in a table, 0 when it is not there.
template <typename Table> DWORD stateIn(const Table& table, const ConnectionEnds& e) {
    for (DWORD i = 0; i < table.dwNumEntries; ++i)
        if (sameRow(table.table[i], e))
            return rowState(table.table[i]);
    return 0;
}

// Sockets live on one thread, so this needs no lock.
struct State {
    FamilyTable<MIB_TCPTABLE, MIB_TCPROW> v4;
    FamilyTable<MIB_TCP6TABLE, MIB_TCP6ROW> v6;
    uint64_t readings = 0; // taken so far; the number of the last one
    std::vector<ConnectionWatch*> watched;
};
State state;

// The connection's state in the last reading: 0 when it is not there, nothing when its table
// could not be read.
std::optional<DWORD> lastStateOf(const ConnectionEnds& e) {
    if (e.peerAddr.isV4())
        return state.v4.valid ? std::optional<DWORD>(stateIn(state.v4.table(), e)) : std::nullopt;
    return state.v6.valid ? std::optional<DWORD>(stateIn(state.v6.table(), e)) : std::nullopt;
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
        state.v4.read([](MIB_TCPTABLE* t, ULONG* size) { return GetTcpTable(t, size, FALSE); });
    if (v6)
        state.v6.read([](MIB_TCP6TABLE* t, ULONG* size) { return GetTcp6Table(t, size, FALSE); });
    for (ConnectionWatch* w : state.watched)
        if (!w->acknowledged && w->madeAt < state.readings &&
            lastStateOf(w->ends) == DWORD{MIB_TCP_STATE_TIME_WAIT})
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
    const std::optional<DWORD> s = lastStateOf(w.ends);
    return !s || *s == MIB_TCP_STATE_TIME_WAIT || *s == MIB_TCP_STATE_FIN_WAIT2;
}

} // namespace net::win
