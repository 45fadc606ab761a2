#include "net/SocketAddress.h"

#include "net/SocketError.h"

#include <cerrno>
#include <cstring>
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#endif

namespace net {

namespace {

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

} // namespace

uint32_t resolveIPv4Addr(const std::string& addr, const char* operation) {
    in_addr a{};
    if (inet_pton(AF_INET, addr.c_str(), &a) == 1)
        return a.s_addr;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    int rc = addr.empty() ? EAI_NONAME : getaddrinfo(addr.c_str(), nullptr, &hints, &res);
    if (rc != 0 || !res)
        throw ESocketException(std::string(operation) + ": " +
                               socketErrorText(winsockCodeFromGai(rc)));
    uint32_t result = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(res);
    return result;
}

uint16_t resolveTcpPort(const std::string& port, const char* operation) {
    bool numeric = !port.empty() && port.size() <= 5 &&
                   port.find_first_not_of("0123456789") == std::string::npos;
    if (numeric) {
        unsigned long v = std::stoul(port);
        if (v <= 65535)
            return static_cast<uint16_t>(v);
    } else if (!port.empty()) {
        if (servent* se = getservbyname(port.c_str(), "tcp"))
            return ntohs(static_cast<uint16_t>(se->s_port));
        for (const auto& row : kWellKnownServices)
            if (port == row.name)
                return row.port;
    }
    throw ESocketException(std::string(operation) + ": Cannot resolve port '" + port + "'");
}

sockaddr_in resolveIPv4(const std::string& addr, const std::string& port, const char* operation) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = resolveIPv4Addr(addr, operation);
    sa.sin_port = htons(resolveTcpPort(port, operation));
    return sa;
}

std::string ipv4ToString(uint32_t addrNetOrder) {
    in_addr a{};
    a.s_addr = addrNetOrder;
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

} // namespace net
