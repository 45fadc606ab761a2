#pragma once
// Reading the h1,h2,h3,h4,p1,p2 argument of PORT and the |net-prt|net-addr|tcp-port|
// argument of EPRT.

#include "ftp/core/FtpTypes.h"

#include <cstddef>
#include <cstdint>

namespace ftp {

// Reads one field at pos and advances past it: blanks/tabs, decimal digits (none gives 0),
// blanks/tabs, then a "," unless the text has ended. Raises FtpServerException
// "GetInteger: unexpected char" on any other character. Fields are not limited to 0..255;
// digits past 32 bits wrap, which later address checks reject.
uint32_t ParsePortArgument(const TFtpString& text, std::size_t& pos);

struct TPortArgument {
    uint32_t Fields[6] = {};
    TFtpString Address() const; // first four fields joined by "."
    uint64_t Port() const;      // fifth * 256 + sixth
};

// Reads all six fields; text after a sixth field's comma is ignored.
TPortArgument ParsePortCommand(const TFtpString& params);

struct TEprtArgument {
    int Protocol = 0;   // 1 IPv4, 2 IPv6
    TFtpString Address; // as written; not checked here
    uint64_t Port = 0;
};

// RFC 2428's form: a delimiter (any printable character but a blank, "|" as a rule), then the
// network protocol, the address and the port, each followed by the delimiter; trailing blanks
// are allowed. Raises FtpServerException "Invalid EPRT argument" for anything else, and for
// a protocol or port that is not a decimal number of at most five digits.
TEprtArgument ParseEprtCommand(const TFtpString& params);

} // namespace ftp
