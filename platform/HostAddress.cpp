/*
 * Finds this machine's IPv4 addresses in two ways: a getaddrinfo lookup of computerName(), and the
 * getifaddrs list of interfaces. Each result is rendered with inet_ntop.
 */
#include "platform/HostAddress.h"

#include "platform/Machine.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace platform {

namespace {

std::string dotted(const sockaddr* sa) {
    // The zeroed buffer makes a failed inet_ntop yield an empty string. The cast assumes the
    // caller passes an AF_INET address.
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof text);
    return text;
}

} // namespace

std::string hostNameIPv4() {
    const std::string host = computerName();
    if (host.empty())
        return {};
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    // Only the lookup's first result is used. The list is freed after its address is copied.
    if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || result == nullptr)
        return {};
    const std::string address = dotted(result->ai_addr);
    freeaddrinfo(result);
    return address;
}

std::vector<InterfaceAddress> ipv4Interfaces() {
    std::vector<InterfaceAddress> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return out;
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        // Entries with no address or a non-IPv4 one are skipped. An interface with several IPv4
        // addresses yields one entry per address.
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET)
            continue;
        out.push_back({dotted(i->ifa_addr), (i->ifa_flags & IFF_UP) != 0,
                       (i->ifa_flags & IFF_LOOPBACK) != 0});
    }
    freeifaddrs(list);
    return out;
}

} // namespace platform
