#pragma once
// IPv4 address and port resolution shared by the socket layer and the interface list.

#include <cstdint>
#ifdef _WIN32
#include <winsock2.h>
#else
#include <netinet/in.h>
#endif
#include <string>

namespace net {

// Dotted IPv4 text, or a host name looked up with getaddrinfo. Raises ESocketException
// ("<operation>: Host not found (#11001)") when it cannot be resolved.
uint32_t resolveIPv4Addr(const std::string& addr, const char* operation);
// Decimal port or a TCP service name ("ftp" = 21, "ftp-data" = 20); host byte order.
uint16_t resolveTcpPort(const std::string& port, const char* operation);
sockaddr_in resolveIPv4(const std::string& addr, const std::string& port, const char* operation);

std::string ipv4ToString(uint32_t addrNetOrder);

} // namespace net
