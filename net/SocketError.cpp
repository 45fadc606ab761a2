/*
 * Translates POSIX errno values into Winsock's numbering and turns Winsock codes into readable
 * text, so that every platform reports socket errors with the same numbers and words. The
 * translation and the descriptions are two separate constant tables, each searched linearly in
 * order. winsockCodeFromErrno produces a code, socketErrorDesc looks its words up, and
 * socketErrorText appends the number to them. Nothing is kept between calls, so the functions can
 * be called in any order.
 */
#include "net/SocketError.h"

#include <cerrno>
#include <utility>

namespace net {

namespace {

// One code with its description; desc always points at a string literal, so every row lives for
// the whole program.
struct ErrorRow {
    int code;
    const char* desc;
};

// Winsock's codes with their conventional descriptions.
constexpr ErrorRow kDescriptions[] = {
    {0, "No Error"},
    {10004, "Interrupted system call"},
    {10009, "Bad file number"},
    {10013, "Permission denied"},
    {10014, "Bad address"},
    {10022, "Invalid argument"},
    {10024, "Too many open files"},
    {10035, "Resource temporarily unavailable"},
    {10036, "Operation now in progress"},
    {10037, "Operation already in progress"},
    {10038, "Socket operation on non-socket"},
    {10039, "Destination address required"},
    {10040, "Message too long"},
    {10041, "Protocol wrong type for socket"},
    {10042, "Protocol not available"},
    {10043, "Protocol not supported"},
    {10044, "Socket type not supported"},
    {10045, "Operation not supported on socket"},
    {10046, "Protocol family not supported"},
    {10047, "Address family not supported by protocol family"},
    {10048, "Address already in use"},
    {10049, "Address not available"},
    {10050, "Network is down"},
    {10051, "Network is unreachable"},
    {10052, "Network dropped connection on reset"},
    {10053, "Software caused connection abort"},
    {10054, "Connection reset by peer"},
    {10055, "No buffer space available"},
    {10056, "Socket is already connected"},
    {10057, "Socket is not connected"},
    {10058, "Can't send after socket shutdown"},
    {10059, "Too many references: can't splice"},
    {10060, "Connection timed out"},
    {10061, "Connection refused"},
    {10062, "Too many levels of symbolic links"},
    {10063, "File name too long"},
    {10064, "Host is down"},
    {10065, "No route to host"},
    {10066, "Directory not empty"},
    {10067, "Too many processes"},
    {10068, "Too many users"},
    {10069, "Disc quota exceeded"},
    {10070, "Stale NFS file handle"},
    {10071, "Too many levels of remote in path"},
    {10091, "Network subsystem is unusable"},
    {10092, "Winsock DLL cannot support this application"},
    {10093, "Winsock not initialized"},
    {10101, "Disconnect"},
    {11001, "Host not found"},
    {11002, "Non-authoritative host not found"},
    {11003, "Non-recoverable error"},
    {11004, "Valid name, no data record of requested type"},
};

// The one errno -> Winsock mapping of the layer.
const std::pair<int, int> kErrnoMap[] = {
    {EINTR, 10004},
    {EBADF, 10009},
    {EACCES, 10013},
    {EPERM, 10013},
    {EFAULT, 10014},
    {EINVAL, 10022},
    {EMFILE, 10024},
    {ENFILE, 10024},
    {EAGAIN, 10035},
#if EWOULDBLOCK != EAGAIN
    {EWOULDBLOCK, 10035},
#endif
    {EINPROGRESS, 10036},
    {EALREADY, 10037},
    {ENOTSOCK, 10038},
    {EDESTADDRREQ, 10039},
    {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},
    {ENOPROTOOPT, 10042},
    {EPROTONOSUPPORT, 10043},
#ifdef ESOCKTNOSUPPORT
    {ESOCKTNOSUPPORT, 10044},
#endif
    {EOPNOTSUPP, 10045},
#ifdef EPFNOSUPPORT
    {EPFNOSUPPORT, 10046},
#endif
    {EAFNOSUPPORT, 10047},
    {EADDRINUSE, 10048},
    {EADDRNOTAVAIL, 10049},
    {ENETDOWN, 10050},
    {ENETUNREACH, 10051},
    {ENETRESET, 10052},
    {ECONNABORTED, 10053},
    {ECONNRESET, 10054},
    // A write to a connection the peer has reset: Winsock reports the reset.
    {EPIPE, 10054},
    {ENOBUFS, 10055},
    {EISCONN, 10056},
    {ENOTCONN, 10057},
#ifdef ESHUTDOWN
    {ESHUTDOWN, 10058},
#endif
#ifdef ETOOMANYREFS
    {ETOOMANYREFS, 10059},
#endif
    {ETIMEDOUT, 10060},
    {ECONNREFUSED, 10061},
    {ELOOP, 10062},
    {ENAMETOOLONG, 10063},
#ifdef EHOSTDOWN
    {EHOSTDOWN, 10064},
#endif
    {EHOSTUNREACH, 10065},
    {ENOTEMPTY, 10066},
#ifdef EUSERS
    {EUSERS, 10068},
#endif
#ifdef EDQUOT
    {EDQUOT, 10069},
#endif
#ifdef ESTALE
    {ESTALE, 10070},
#endif
};

} // namespace

// Zero is answered before the search because kErrnoMap has no row for it. Several errno values
// share one code: EACCES and EPERM both give 10013, and EPIPE gives the reset code 10054.
// ECONNREFUSED, for example, gives 10061.
int winsockCodeFromErrno(int err) {
    if (err == 0)
        return 0;
    // The first matching row wins; when EWOULDBLOCK equals EAGAIN, the #if keeps it from being
    // listed twice.
    for (const auto& [e, code] : kErrnoMap)
        if (e == err)
            return code;
    // Kept apart from Winsock's range so that an unmapped errno is never mistaken for a
    // real code (10000 + ENODATA would read "Connection refused" on Linux).
    return 20000 + err;
}

// A linear search of kDescriptions. Code 0 gives "No Error". Negative codes, codes the table lacks
// and the 20000-based codes for unmapped errno values all give "Unknown Error".
std::string socketErrorDesc(int code) {
    for (const auto& row : kDescriptions)
        if (row.code == code)
            return row.desc;
    return "Unknown Error";
}

// 10061 gives "Connection refused (#10061)", and an unmapped errno of 5 (code 20005) gives
// "Unknown Error (#20005)".
std::string socketErrorText(int code) {
    return socketErrorDesc(code) + " (#" + std::to_string(code) + ")";
}

} // namespace net
