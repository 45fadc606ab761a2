#pragma once
// Winsock helpers shared by the socket layer's Windows sources (not part of its interface).
//
// The layer's interface keeps handles as int, as on POSIX. A SOCKET is a kernel handle, and
// Windows keeps only the low 32 bits of a handle significant (so that 32- and 64-bit
// processes can share them); INVALID_SOCKET becomes -1 and back.

#include "net/SocketError.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>

namespace net::sys {

inline SOCKET toSocket(int fd) {
    return static_cast<SOCKET>(static_cast<intptr_t>(fd));
}

inline int fromSocket(SOCKET s) {
    return s == INVALID_SOCKET ? -1 : static_cast<int>(static_cast<intptr_t>(s));
}

// Winsock's own codes are the layer's codes.
inline int lastSocketError() {
    return WSAGetLastError();
}

// Handlers run from a copy: a handler that deletes its socket destroys the member it was
// called through, and its captures must stay valid until it returns.
template <typename Handler, typename... Args> void callHandler(const Handler& h, Args... args) {
    if (!h)
        return;
    Handler copy = h;
    copy(args...);
}

} // namespace net::sys
