#pragma once
// The IP address the window's caption shows, for setting up a console against this machine.

#include "platform/HostAddress.h"

#include <string>
#include <vector>

namespace app {

using InterfaceAddress = platform::InterfaceAddress;

// The host name's first IPv4 address; when the lookup gives none or a loopback one (the
// default on Debian), the first non-loopback address of an interface that is up; else the
// lookup's answer as it is.
std::string CaptionAddress(const std::string& hostNameAddress,
                           const std::vector<InterfaceAddress>& interfaces);

// This machine's host-name lookup (empty when it fails) and IPv4 interfaces.
std::string HostNameIPv4();
std::vector<InterfaceAddress> MachineIPv4Interfaces();
std::string MachineCaptionAddress();

} // namespace app
