#pragma once
// Address rules of passive mode: which local interfaces exist, which client addresses count as
// LAN or same-subnet, and the dotted-quad parsing shared by PORT and PASV.
// Every address here is an IPv4 address as a 32-bit value in network byte order.

#include "ftp/core/FtpTypes.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace ftp {

// Address and netmask of one local IPv4 interface (the only parts of the record used).
struct TInterfaceInfo {
    uint32_t Address = 0;
    uint32_t Netmask = 0;
};
using TInterfaceList = std::vector<TInterfaceInfo>;

// Fills the list with every local IPv4 interface, down and loopback ones included.
// Raises net::ESocketException ("GetInterfaceList: ...") when the system cannot list them.
void GetInterfaceList(TInterfaceList& list);

// 10.x.x.x, 172.16.x.x and 192.168.x.x (172.17 to 172.31 deliberately do not count).
bool IsPrivateLanAddress(uint32_t addrNetOrder);
// True when some local interface has the address's subnet under its own netmask.
bool IsLocalSubnetAddress(uint32_t addrNetOrder);

// Strict dotted-decimal IPv4 ("a.b.c.d", each 0..255, no name lookup); nullopt otherwise.
std::optional<uint32_t> ParseDottedIPv4(const TFtpString& text);
// The four octets of an address, first octet first.
std::array<int, 4> AddressOctets(uint32_t addrNetOrder);

} // namespace ftp
