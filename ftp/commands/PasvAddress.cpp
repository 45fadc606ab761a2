/*
 * Reads the local IPv4 interfaces, tests client addresses against them and against fixed LAN
 * prefixes, and parses dotted quads into the same network-order value. Each address is read or
 * built byte by byte in memory, so octet order follows the text whatever the host's byte order.
 */
#include "ftp/commands/PasvAddress.h"

#include "net/Interfaces.h"

namespace ftp {

void GetInterfaceList(TInterfaceList& list) {
    list.clear();
    for (const auto& [address, netmask] : net::listIPv4Interfaces())
        list.push_back({address, netmask});
}

std::array<int, 4> AddressOctets(uint32_t addrNetOrder) {
    // Network order means the first octet is the lowest-addressed byte in memory.
    const auto* b = reinterpret_cast<const unsigned char*>(&addrNetOrder);
    return {b[0], b[1], b[2], b[3]};
}

bool IsPrivateLanAddress(uint32_t addrNetOrder) {
    const auto o = AddressOctets(addrNetOrder);
    return o[0] == 10 || (o[0] == 172 && o[1] == 16) || (o[0] == 192 && o[1] == 168);
}

bool IsLocalSubnetAddress(uint32_t addrNetOrder) {
    TInterfaceList list;
    GetInterfaceList(list);
    for (const auto& itf : list) {
        // Same subnet when both agree on every netmask bit; a zero netmask matches any address.
        // The interface list is read afresh on each call.
        if ((itf.Address & itf.Netmask) == (addrNetOrder & itf.Netmask))
            return true;
    }
    return false;
}

std::optional<uint32_t> ParseDottedIPv4(const TFtpString& text) {
    uint32_t result = 0;
    auto* out = reinterpret_cast<unsigned char*>(&result);
    std::size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.')
                return std::nullopt;
            ++pos;
        }
        int value = 0;
        int digits = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            value = value * 10 + (text[pos] - '0');
            // "0001" fails on its fourth digit, and "256" fails on its third, so no part exceeds
            // 255.
            if (++digits > 3 || value > 255)
                return std::nullopt;
            ++pos;
        }
        if (digits == 0)
            return std::nullopt;
        out[part] = static_cast<unsigned char>(value);
    }
    if (pos != text.size())
        return std::nullopt;
    return result;
}

} // namespace ftp
