#pragma once
// Winsock-numbered socket error codes and texts, the same on every platform, so that replies
// quoting a socket error read alike everywhere ("Connection refused (#10061)").

#include <stdexcept>
#include <string>

#ifdef _WIN32
// Winsock names these codes with macros; below they are the layer's constants, with the
// same values, so that net::WSAENOTCONN reads alike on every system.
#include <winsock2.h>
#undef WSAEWOULDBLOCK
#undef WSAEADDRINUSE
#undef WSAECONNABORTED
#undef WSAECONNRESET
#undef WSAENOTCONN
#undef WSAECONNREFUSED
#undef WSAEFAULT
#undef WSAEMFILE
#endif

namespace net {

// A few codes the engine names directly.
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEMFILE = 10024;

// Maps a POSIX errno value onto its Winsock code (unknown values map to 10000 + errno... see
// the table in SocketError.cpp).
int winsockCodeFromErrno(int err);
// "Connection refused" for 10061; "Unknown Error" style text for codes outside the table.
std::string socketErrorDesc(int code);
// socketErrorDesc(code) + " (#" + code + ")".
std::string socketErrorText(int code);

// The socket layer's exception: a message text only.
class ESocketException : public std::runtime_error {
public:
    explicit ESocketException(const std::string& msg) : std::runtime_error(msg) {}
};

} // namespace net
