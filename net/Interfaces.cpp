/*
 * Finds the machine's IPv4 addresses: listing errors become ESocketException, while a failed
 * host-name lookup falls back to the interface list.
 */
#include "net/Interfaces.h"

#include "net/NativeSocket.h"
#include "net/SocketAddress.h"
#include "net/SocketError.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#endif

namespace net {

std::vector<std::pair<uint32_t, uint32_t>> listIPv4Interfaces() {
    std::vector<std::pair<uint32_t, uint32_t>> result;
    if (const int code = native::listIPv4Interfaces(result); code != 0)
        throw ESocketException("GetInterfaceList: " + socketErrorDesc(code) + " Error #" +
                               std::to_string(code));
    return result;
}

std::string firstIPv4OfHostName() {
    std::string host;
    if (native::hostName(host) == 0 && !host.empty()) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        // Only the resolver's first result counts, and it is freed before the string is built.
        if (getaddrinfo(host.c_str(), nullptr, &hints, &res) == 0 && res) {
            uint32_t a = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
            freeaddrinfo(res);
            return ipv4ToString(a);
        }
    }
    try {
        for (const auto& [addr, mask] : listIPv4Interfaces())
            if ((ntohl(addr) >> 24) != 127)
                return ipv4ToString(addr);
    } catch (const ESocketException&) {
    }
    return std::string();
}

} // namespace net
