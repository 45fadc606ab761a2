#pragma once
// What the host adds to a server start that failed.

#include <optional>
#include <string>

namespace app {

// For a bind refused on a port below 1024 (a privilege Linux gives only to root or to a
// program granted it), one line that says how to allow it: the setcap command for the
// executable, or another port in the settings file. Nothing for any other failure, and
// nothing on Windows, where low ports need no privilege.
std::optional<std::string> LowPortHint(const std::string& error, const std::string& port,
                                       const std::string& executable);

} // namespace app
