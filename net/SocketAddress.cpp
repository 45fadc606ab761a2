/*
 * Turns address and port texts into socket addresses and converts between system socket addresses
 * and IpAddress. IpAddress keeps every address in 16 bytes, with an IPv4 address in its
 * IPv4-mapped form, so both families compare alike. resolveSocketAddress resolves the port first,
 * then takes a wildcard, a numeric address, or a getaddrinfo lookup in that order. Resolution
 * failures raise ESocketException with Winsock-numbered error texts.
 */
#include "net/SocketAddress.h"

#include "net/SocketError.h"

#include <cerrno>
#include <cstring>
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>
#endif

namespace net {

namespace {

// Any code not listed here, EAI_NONAME included, becomes 11001, which the header shows as "Host
// not found". The EAI_NODATA case is built only where its value differs from EAI_NONAME, because
// equal values would be duplicate case labels.
int winsockCodeFromGai(int rc) {
    switch (rc) {
    case EAI_AGAIN:
        return 11002;
    case EAI_FAIL:
        return 11003;
#if defined(EAI_NODATA) && EAI_NODATA != EAI_NONAME
    case EAI_NODATA:
        return 11004;
#endif
#ifdef EAI_SYSTEM
    case EAI_SYSTEM:
        return winsockCodeFromErrno(errno);
#endif
    default:
        return 11001;
    }
}

// Used when the services database lacks the names the FTP engine relies on.
struct ServiceRow {
    const char* name;
    uint16_t port;
};
constexpr ServiceRow kWellKnownServices[] = {{"ftp-data", 20}, {"ftp", 21}};

// The first 12 bytes of an IPv4-mapped IPv6 address. fromV4 writes this prefix and then the four
// address bytes.
constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

// A zone ("%eth0", "%3") of a scoped IPv6 address as the system's interface number.
std::optional<uint32_t> zoneIndex(const std::string& zone) {
    if (zone.empty())
        return std::nullopt;
    // An all-digit zone is taken as the number itself. At most 9 digits are accepted, so the value
    // always fits in 32 bits and stoul cannot throw.
    if (zone.find_first_not_of("0123456789") == std::string::npos) {
        if (zone.size() > 9)
            return std::nullopt;
        return static_cast<uint32_t>(std::stoul(zone));
    }
#ifdef _WIN32
    return std::nullopt; // Windows names its zones by number
#else
    const unsigned index = if_nametoindex(zone.c_str());
    if (index == 0)
        return std::nullopt;
    return index;
#endif
}

bool isWildcard(const std::string& addr) {
    // The empty text counts as a wildcard too.
    return addr.empty() || addr == "0.0.0.0" || addr == "::" || addr == "any";
}

SocketAddress fromIp(const IpAddress& ip, uint16_t port) {
    SocketAddress sa;
    if (ip.isV4()) {
        auto* in = reinterpret_cast<sockaddr_in*>(&sa.storage);
        in->sin_family = AF_INET;
        in->sin_addr.s_addr = ip.v4NetOrder();
        sa.length = sizeof(sockaddr_in);
    } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&sa.storage);
        in6->sin6_family = AF_INET6;
        std::memcpy(&in6->sin6_addr, ip.bytes().data(), 16);
        in6->sin6_scope_id = ip.scopeId();
        sa.length = sizeof(sockaddr_in6);
    }
    // This runs after the family is written, because setPort picks the field by family and does
    // nothing for an unset one.
    sa.setPort(port);
    return sa;
}

// A host name's address: its first IPv4 one, as the engine has always used, else its first.
IpAddress lookUp(const std::string& addr, int family, const char* operation) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    // An empty name is never looked up; it fails as a name that was not found.
    const int rc = addr.empty() ? EAI_NONAME : getaddrinfo(addr.c_str(), nullptr, &hints, &res);
    IpAddress found;
    if (rc == 0) {
        for (const addrinfo* r = res; r != nullptr; r = r->ai_next) {
            const IpAddress ip = IpAddress::fromSockaddr(r->ai_addr);
            if (found.empty() || (ip.isV4() && !found.isV4()))
                found = ip;
        }
        freeaddrinfo(res);
    }
    if (found.empty())
        throw ESocketException(std::string(operation) + ": " +
                               socketErrorText(winsockCodeFromGai(rc == 0 ? EAI_NONAME : rc)));
    return found;
}

} // namespace

// --- IpAddress ---

IpAddress IpAddress::fromV4(uint32_t addrNetOrder) {
    IpAddress ip;
    ip.family_ = Family::V4;
    std::memcpy(ip.bytes_.data(), kMappedPrefix, sizeof kMappedPrefix);
    std::memcpy(ip.bytes_.data() + 12, &addrNetOrder, 4);
    return ip;
}

IpAddress IpAddress::fromSockaddr(const sockaddr* sa) {
    IpAddress ip;
    if (sa == nullptr)
        return ip;
    if (sa->sa_family == AF_INET)
        return fromV4(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr);
    if (sa->sa_family != AF_INET6)
        return ip;
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    std::memcpy(ip.bytes_.data(), &in6->sin6_addr, 16);
    // A mapped address from a dual-stack socket already has its IPv4 bytes at offset 12, where
    // fromV4 puts them, so only the family changes. Its scope is dropped.
    if (std::memcmp(ip.bytes_.data(), kMappedPrefix, sizeof kMappedPrefix) == 0) {
        ip.family_ = Family::V4;
        return ip;
    }
    ip.family_ = Family::V6;
    ip.scope_ = in6->sin6_scope_id;
    return ip;
}

std::optional<IpAddress> IpAddress::parse(const std::string& text) {
    in_addr a{};
    // Dotted IPv4 is tried first. Text without a colon is rejected before the IPv6 parse, so host
    // names fall through to a lookup.
    if (inet_pton(AF_INET, text.c_str(), &a) == 1)
        return fromV4(a.s_addr);
    const auto percent = text.find('%');
    const std::string bare = text.substr(0, percent);
    in6_addr a6{};
    if (bare.find(':') == std::string::npos || inet_pton(AF_INET6, bare.c_str(), &a6) != 1)
        return std::nullopt;
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_addr = a6;
    if (percent != std::string::npos) {
        const auto zone = zoneIndex(text.substr(percent + 1));
        if (!zone)
            return std::nullopt;
        sa.sin6_scope_id = *zone;
    }
    // This goes through fromSockaddr so that "::ffff:a.b.c.d" text parses as IPv4.
    return fromSockaddr(reinterpret_cast<const sockaddr*>(&sa));
}

uint32_t IpAddress::v4NetOrder() const {
    uint32_t a = 0;
    if (isV4())
        std::memcpy(&a, bytes_.data() + 12, 4);
    return a;
}

bool IpAddress::isLoopback() const {
    // Every 127.x.x.x address counts as loopback.
    if (isV4())
        return bytes_[12] == 127;
    static constexpr std::array<uint8_t, 16> loopback = {0, 0, 0, 0, 0, 0, 0, 0,
                                                         0, 0, 0, 0, 0, 0, 0, 1};
    return isV6() && bytes_ == loopback;
}

std::string IpAddress::toString() const {
    if (isV4())
        return ipv4ToString(v4NetOrder());
    if (!isV6())
        return std::string();
    in6_addr a6{};
    std::memcpy(&a6, bytes_.data(), 16);
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &a6, text, sizeof text);
    std::string out = text;
    // A zone given by interface name is printed as the interface's number.
    if (scope_ != 0)
        out += "%" + std::to_string(scope_);
    return out;
}

// --- socket addresses ---

uint16_t SocketAddress::port() const {
    if (family() == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
    if (family() == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
    return 0;
}

void SocketAddress::setPort(uint16_t port) {
    if (family() == AF_INET)
        reinterpret_cast<sockaddr_in*>(&storage)->sin_port = htons(port);
    else if (family() == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port = htons(port);
}

SocketAddress resolveSocketAddress(const std::string& addr, const std::string& port,
                                   const char* operation, int family) {
    // The port is resolved first, so a bad port raises even when the address is also bad.
    const uint16_t p = resolveTcpPort(port, operation);
    if (isWildcard(addr)) {
        const bool v6 =
            family == AF_INET6 || (family == AF_UNSPEC && (addr == "::" || addr == "any"));
        IpAddress any = IpAddress::fromV4(0);
        if (v6)
            any = *IpAddress::parse("::");
        return fromIp(any, p);
    }
    if (const auto ip = IpAddress::parse(addr))
        return fromIp(*ip, p);
    return fromIp(lookUp(addr, family, operation), p);
}

ListenAddress resolveListenAddress(const std::string& addr, const std::string& port,
                                   const char* operation) {
    ListenAddress target;
    // An empty text becomes IPv4 alone. Only "any" is dual stack, and it resolves to the IPv6
    // wildcard.
    target.address = resolveSocketAddress(addr.empty() ? "0.0.0.0" : addr, port, operation);
    target.dualStack = addr == "any";
    return target;
}

bool lacksIPv6(int winsockError) {
    // Address family / protocol / protocol family not supported, address not available, and
    // the invalid argument a system without IPv6 gives for the dual-stack option.
    return winsockError == 10047 || winsockError == 10043 || winsockError == 10046 ||
           winsockError == 10049 || winsockError == 10022;
}

uint16_t resolveTcpPort(const std::string& port, const char* operation) {
    // Five digits at most keeps stoul from throwing. "70000" counts as numeric but exceeds 65535,
    // so it raises without a service lookup.
    bool numeric = !port.empty() && port.size() <= 5 &&
                   port.find_first_not_of("0123456789") == std::string::npos;
    if (numeric) {
        unsigned long v = std::stoul(port);
        if (v <= 65535)
            return static_cast<uint16_t>(v);
    } else if (!port.empty()) {
        // getservbyname gives the port in network order.
        if (servent* se = getservbyname(port.c_str(), "tcp"))
            return ntohs(static_cast<uint16_t>(se->s_port));
        // This table is consulted only when the services database does not know the name.
        for (const auto& row : kWellKnownServices)
            if (port == row.name)
                return row.port;
    }
    throw ESocketException(std::string(operation) + ": Cannot resolve port '" + port + "'");
}

std::string ipv4ToString(uint32_t addrNetOrder) {
    in_addr a{};
    a.s_addr = addrNetOrder;
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

} // namespace net
