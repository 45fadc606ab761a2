#pragma once
// The machine's IPv4 interfaces, for the engine's passive-address rules.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace net {

// (address, netmask) of every IPv4 interface, both in network byte order, loopback included.
// Raises ESocketException("GetInterfaceList: <description> Error #<code>") on failure.
std::vector<std::pair<uint32_t, uint32_t>> listIPv4Interfaces();

// The first IPv4 address the machine's host name resolves to; else the first non-loopback
// interface address; "" when there is none.
std::string firstIPv4OfHostName();

} // namespace net
