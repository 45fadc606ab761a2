// The interface list on Windows: the IP Helper's address table.
#include "net/Interfaces.h"

#include "net/SocketAddress.h"
#include "net/SocketError.h"

#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h.
#include <iphlpapi.h>

#include <vector>

namespace net {

// Each address comes paired with its mask, both in network byte order as the table stores them.
// The buffer starts at 16 KiB. When it is too small, it is resized to the size the call reports
// and the call is made again, at most three more times. Any other failure, or a buffer still too
// small after that, throws.
std::vector<std::pair<uint32_t, uint32_t>> listIPv4Interfaces() {
    std::vector<char> buffer(16 * 1024);
    for (int attempt = 0;; ++attempt) {
        ULONG size = static_cast<ULONG>(buffer.size());
        auto* table = reinterpret_cast<MIB_IPADDRTABLE*>(buffer.data());
        const DWORD rc = GetIpAddrTable(table, &size, FALSE);
        if (rc == ERROR_INSUFFICIENT_BUFFER && attempt < 3) {
            buffer.resize(size);
            continue;
        }
        if (rc != NO_ERROR) {
            const int code = static_cast<int>(rc);
            throw ESocketException("GetInterfaceList: " + socketErrorDesc(code) + " Error #" +
                                   std::to_string(code));
        }
        std::vector<std::pair<uint32_t, uint32_t>> result;
        for (DWORD i = 0; i < table->dwNumEntries; ++i)
            result.emplace_back(table->table[i].dwAddr, table->table[i].dwMask);
        return result;
    }
}

std::string firstIPv4OfHostName() {
    char host[256] = {};
    // One byte is held back and the buffer starts zeroed, so the name always ends in a terminator.
    if (gethostname(host, sizeof host - 1) == 0 && host[0]) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        if (getaddrinfo(host, nullptr, &hints, &res) == 0 && res) {
            // Only the first IPv4 result is used, and its address is copied before the list is
            // freed.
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
