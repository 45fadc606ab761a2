// The host-name lookup on Winsock: the computer's DNS host name, resolved as Windows resolves
// it (its own interfaces' addresses first).
#include "platform/HostAddress.h"

#include <winsock2.h>
#include <ws2tcpip.h>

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
    return {};
}

} // namespace platform
