#pragma once
// This machine's IPv4 addresses: the host-name lookup of its own name and its interfaces.

#include <string>
#include <vector>

namespace platform {

struct InterfaceAddress {
    std::string Address; // dotted IPv4
    bool Up = false;
    bool Loopback = false;
};

// The first IPv4 address a lookup of the computer's own name returns; empty when it fails.
std::string hostNameIPv4();
// The IPv4 addresses of the interfaces (on Windows, of the network adapters).
std::vector<InterfaceAddress> ipv4Interfaces();

} // namespace platform
