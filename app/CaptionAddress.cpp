/*
 * Picks the IPv4 address shown in the window caption. It uses the host-name lookup's answer unless
 * that answer is empty or starts with "127."; otherwise it uses the first interface that is up and
 * non-loopback. If no interface qualifies, it returns the lookup's answer unchanged. The Machine
 * functions pass the platform's values into this choice.
 */
#include "app/CaptionAddress.h"

namespace app {

namespace {

bool isLoopback(const std::string& address) {
    return address.rfind("127.", 0) == 0;
}

} // namespace

std::string CaptionAddress(const std::string& hostNameAddress,
                           const std::vector<InterfaceAddress>& interfaces) {
    if (!hostNameAddress.empty() && !isLoopback(hostNameAddress))
        return hostNameAddress;
    for (const InterfaceAddress& i : interfaces)
        if (i.Up && !i.Loopback && !isLoopback(i.Address))
            return i.Address;
    return hostNameAddress;
}

std::string HostNameIPv4() {
    return platform::hostNameIPv4();
}

std::vector<InterfaceAddress> MachineIPv4Interfaces() {
    return platform::ipv4Interfaces();
}

std::string MachineCaptionAddress() {
    return CaptionAddress(HostNameIPv4(), MachineIPv4Interfaces());
}

} // namespace app
