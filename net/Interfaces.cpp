#include "net/Interfaces.h"

#include "net/SocketAddress.h"
#include "net/SocketError.h"

#include <arpa/inet.h>
#include <cerrno>
#include <ifaddrs.h>
#include <limits.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace net {

std::vector<std::pair<uint32_t, uint32_t>> listIPv4Interfaces() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) < 0) {
        int code = winsockCodeFromErrno(errno);
        throw ESocketException("GetInterfaceList: " + socketErrorDesc(code) + " Error #" +
                               std::to_string(code));
    }
    std::vector<std::pair<uint32_t, uint32_t>> result;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
            continue;
        uint32_t addr = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
        uint32_t mask = i->ifa_netmask
                            ? reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr
                            : 0xFFFFFFFFu;
        result.emplace_back(addr, mask);
    }
    freeifaddrs(list);
    return result;
}

std::string firstIPv4OfHostName() {
    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, sizeof host - 1) == 0 && host[0]) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        if (getaddrinfo(host, nullptr, &hints, &res) == 0 && res) {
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
