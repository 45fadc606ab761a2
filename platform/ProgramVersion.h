#pragma once
// The version of the running program: on Windows the file version of the executable's version
// record, elsewhere the version the program was built as.

#include <string>

namespace platform {

// Four decimal numbers joined by dots ("1.2.0.0"); empty when the version record holds no
// fixed version information.
std::string programVersion();

} // namespace platform
