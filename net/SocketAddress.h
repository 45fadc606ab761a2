#pragma once
// IP addresses of both families and the resolution of address and port texts, shared by the
// POSIX and the Winsock sockets and by the interface list: what differs between the systems
// is only the calls that use the results.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace net {

// An IPv4 or IPv6 address as the engine compares and shows it. An IPv4 client that reaches a
// dual-stack socket arrives as an IPv4-mapped IPv6 address (::ffff:a.b.c.d); it is held as the
// IPv4 address it carries, so that one client has one address whichever socket it reached.
class IpAddress {
public:
    enum class Family { None, V4, V6 };

    IpAddress() = default;
    static IpAddress fromV4(uint32_t addrNetOrder);
    // The address of an AF_INET or AF_INET6 socket address; an empty one for anything else.
    static IpAddress fromSockaddr(const sockaddr* sa);
    // A numeric address: dotted IPv4, or IPv6 with an optional "%zone"; no name lookup.
    static std::optional<IpAddress> parse(const std::string& text);

    Family family() const { return family_; }
    bool empty() const { return family_ == Family::None; }
    bool isV4() const { return family_ == Family::V4; }
    bool isV6() const { return family_ == Family::V6; }
    uint32_t v4NetOrder() const; // 0 unless an IPv4 address
    // The 16 bytes of an IPv6 address (an IPv4 address: its IPv4-mapped form).
    const std::array<uint8_t, 16>& bytes() const { return bytes_; }
    uint32_t scopeId() const { return scope_; }
    bool isLoopback() const;
    // Dotted IPv4, or the IPv6 text with "%" and the zone's number for a scoped one.
    std::string toString() const;

    // The same host: family and address (a zone is not compared, since a client names its
    // own link-local address without the zone our side knows it by).
    bool operator==(const IpAddress& other) const {
        return family_ == other.family_ && bytes_ == other.bytes_;
    }
    bool operator!=(const IpAddress& other) const { return !(*this == other); }

private:
    Family family_ = Family::None;
    std::array<uint8_t, 16> bytes_{};
    uint32_t scope_ = 0;
};

// A socket address of either family, with the length the socket calls take.
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;

    int family() const { return storage.ss_family; }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
    sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
    IpAddress address() const { return IpAddress::fromSockaddr(get()); }
    uint16_t port() const; // host byte order
    void setPort(uint16_t port);
};

// The socket address of an address and a port text. The address is dotted IPv4, IPv6 (with an
// optional "%zone"), or a host name looked up with getaddrinfo (its first IPv4 address, else its
// first address). "", "0.0.0.0", "::" and "any" are the wildcard: of the given family where one
// is asked for (AF_INET or AF_INET6), else "::" for "::" and "any" and IPv4 for the others.
// Raises ESocketException ("<operation>: Host not found (#11001)", "<operation>: Cannot
// resolve port 'x'").
SocketAddress resolveSocketAddress(const std::string& addr, const std::string& port,
                                   const char* operation, int family = AF_UNSPEC);

// Where a listening socket binds. "any" is every address of both families: one IPv6 socket that
// also takes IPv4 connections (dual stack), or IPv4 alone where the system has no IPv6. "::" is
// IPv6 alone, "0.0.0.0" IPv4 alone.
struct ListenAddress {
    SocketAddress address;
    bool dualStack = false; // an IPv6 socket that also takes IPv4 (IPV6_V6ONLY off)
};
ListenAddress resolveListenAddress(const std::string& addr, const std::string& port,
                                   const char* operation);
// True when a dual-stack listener failed with this error because the system has no IPv6 (no
// such family, no such address): it listens on IPv4 alone instead.
bool lacksIPv6(int winsockError);

// Decimal port or a TCP service name ("ftp" = 21, "ftp-data" = 20); host byte order.
uint16_t resolveTcpPort(const std::string& port, const char* operation);

std::string ipv4ToString(uint32_t addrNetOrder);

} // namespace net
