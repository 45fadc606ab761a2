#pragma once
// The native calls under the socket machine (Socket.cpp, SocketData.cpp, Reactor.cpp,
// ConnectionTable.cpp, Interfaces.cpp): one system call each, and nothing else. POSIX has them
// in NativeSocketPosix.cpp, Winsock in win/NativeSocketWin.cpp. Each returns 0 or a
// Winsock-numbered error code (WSAEWOULDBLOCK where the call would block), so the machine reads
// one set of codes on every system; where the systems behave differently beyond their calls,
// the machine consults the named quirks of SocketQuirks.h.

#include "net/SocketAddress.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace net::native {

// A socket handle; -1 is none. A Winsock SOCKET keeps only its low 32 bits significant (so
// that 32- and 64-bit processes can share handles), so it fits.
using Handle = int;
constexpr Handle kNoHandle = -1;

// --- handles ---
// A TCP socket of the family, non-blocking and kept from child processes.
int openTcp(int family, Handle& out);
// Makes a handle from elsewhere (accepted, or a test's) non-blocking and kept from children.
int adopt(Handle h);
void close(Handle h);
// A descriptor held in reserve by a listener: freed, it lets one connection be accepted and
// dropped when descriptors run out. kNoHandle where the system has no such limit to meet.
Handle openSpare();
void closeSpare(Handle h);

// --- options ---
enum class Option {
    ListenAddress, // a listener's: taken again at once after a restart, shared with nobody
    ReuseAddress,  // an outgoing connection's bound address: several may leave from one port
    V6Only,        // an IPv6 socket takes no IPv4 connections
    NoDelay,       // small writes leave at once
    UrgentInline,  // urgent data stays in the byte stream
    Cork,          // only full segments leave (a no-op where the system has no cork)
};
int setOption(Handle h, Option option, bool on);
int setLingerOff(Handle h);
// Probes a silent peer after idleSeconds, every intervalSeconds, giving up after `probes`.
int setKeepAlive(Handle h, int idleSeconds, int intervalSeconds, int probes);

// --- connections ---
int maxBacklog();
int bind(Handle h, const SocketAddress& address);
int listen(Handle h, int backlog);
// A pending connection, non-blocking and kept from children, with the peer's address as it
// arrived.
int accept(Handle listener, Handle& out, SocketAddress& peer);
// 0 when connected at once, WSAEWOULDBLOCK while the connect goes on, else its failure.
int connect(Handle h, const SocketAddress& remote);
// The error the system holds for the socket (a connect's outcome), taken from it.
int pendingError(Handle h, int& error);
int peerName(Handle h, SocketAddress& out);
int localName(Handle h, SocketAddress& out);

// --- data ---
// got 0 with 0 returned: the end of stream.
int receive(Handle h, void* buf, std::size_t len, std::size_t& got);
// One byte looked at and left queued: got 1 data waits, 0 the end of stream.
int peek(Handle h, std::size_t& got);
// A peer gone away is an error code here, never a signal.
int send(Handle h, const void* data, std::size_t len, std::size_t& sent);
int shutdownSend(Handle h);
int shutdownReceive(Handle h);
// WSAEOPNOTSUPP where the system keeps no count.
int unacknowledgedBytes(Handle h, int64_t& out);

// --- file ranges ---
// True where sendFileRange hands file bytes to the system without copying them through this
// process.
bool sendsFiles();
// The error sendFileRange gives for a file the system cannot send from (it is then copied).
constexpr int kFileNotSendable = 10045;
int sendFileRange(Handle h, int file, int64_t offset, std::size_t len, std::size_t& sent);
int readFileAt(int file, void* buf, std::size_t len, int64_t offset, std::size_t& got);

// --- readiness, looked at without waiting ---
enum Readiness { Readable = 1, Writable = 2, Failed = 4 };
// The Readiness bits of `wanted` the socket shows now (data, an end or an error count as
// readable); 0 when none or the look failed.
int readyNow(Handle h, int wanted);
// Of many sockets at once, whether each is readable now.
void readableNow(const std::vector<Handle>& handles, std::vector<bool>& out);

// --- the system's tables ---
// One row of the system's table of TCP connections; ports in network byte order.
struct ConnectionRow {
    IpAddress localAddr, peerAddr;
    uint16_t localPort = 0, peerPort = 0;
    enum State { Other, FinWait2, TimeWait } state = Other;
};
// The table of one family's connections (IPv6 when v6); WSAEOPNOTSUPP where none is read.
int readConnectionTable(bool v6, std::vector<ConnectionRow>& rows);
// (address, netmask) of every IPv4 interface, network byte order.
int listIPv4Interfaces(std::vector<std::pair<uint32_t, uint32_t>>& out);
int hostName(std::string& out);

} // namespace net::native
