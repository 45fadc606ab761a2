// The host-name lookup on Winsock: the computer's DNS host name, resolved as Windows resolves
// it (its own interfaces' addresses first); and the adapters' IPv4 addresses from the IP
// helper, for a machine whose name resolves to loopback only.
#include "platform/HostAddress.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>

#include <vector>

namespace platform {

std::string hostNameIPv4() {
    // Counted by Winsock, so this works before and beside the socket layer's own start-up.
    WSADATA data{};
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return {};
    std::string address;
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* result = nullptr;
        if (getaddrinfo(host, nullptr, &hints, &result) == 0 && result != nullptr) {
            char text[INET_ADDRSTRLEN] = {};
            const auto* sin = reinterpret_cast<const sockaddr_in*>(result->ai_addr);
            if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text) != nullptr)
                address = text;
            freeaddrinfo(result);
        }
    }
    WSACleanup();
    return address;
}

std::vector<InterfaceAddress> ipv4Interfaces() {
    std::vector<InterfaceAddress> result;
    const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    // The list may grow between the two calls; a few tries are enough.
    for (int tries = 0; tries < 3 && rc == ERROR_BUFFER_OVERFLOW; ++tries) {
        buffer.resize(size);
        rc = GetAdaptersAddresses(AF_INET, flags, nullptr,
                                  reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (rc != NO_ERROR)
        return result;
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
         adapter = adapter->Next) {
        for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
             unicast = unicast->Next) {
            const sockaddr* address = unicast->Address.lpSockaddr;
            if (address == nullptr || address->sa_family != AF_INET)
                continue;
            char text[INET_ADDRSTRLEN] = {};
            const auto* sin = reinterpret_cast<const sockaddr_in*>(address);
            if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text) == nullptr)
                continue;
            InterfaceAddress entry;
            entry.Address = text;
            entry.Up = adapter->OperStatus == IfOperStatusUp;
            entry.Loopback = adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
            result.push_back(entry);
        }
    }
    return result;
}

} // namespace platform
