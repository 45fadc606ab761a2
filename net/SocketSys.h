#pragma once
// System-call helpers shared by the socket layer's sources (not part of its interface).

#include "net/SocketError.h"

#include <cerrno>
#include <sys/socket.h>
#include <sys/types.h>

namespace net::sys {

// Calls made with a handler or the peer able to interrupt them are simply repeated.
template <typename F> auto retryEintr(F f) {
    decltype(f()) r;
    do {
        r = f();
    } while (r < 0 && errno == EINTR);
    return r;
}

inline int lastSocketError() {
    return winsockCodeFromErrno(errno);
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
