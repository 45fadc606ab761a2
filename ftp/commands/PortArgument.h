#pragma once
// Reading the h1,h2,h3,h4,p1,p2 argument of PORT.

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

} // namespace ftp
